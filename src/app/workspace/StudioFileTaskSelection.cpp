#include "app/workspace/StudioFileTaskSelection.hpp"

#include "runtime/scopedfile/NativeScopedFileReadRuntime.hpp"

namespace tavrix {

std::string StudioFileTaskSelection::relativePath(const std::filesystem::path& file) const {
    std::string rootPath = root.string();
    const std::string& filePath = file.native();
    // A folder's path is taken without its closing "/", as a file URL's path is.
    if (rootPath.size() > 1 && rootPath.back() == '/') rootPath.pop_back();
    if (!root.is_absolute() || !file.is_absolute() || rootPath == "/" || filePath.size() <= rootPath.size() + 1 ||
        filePath.compare(0, rootPath.size(), rootPath) != 0 || filePath[rootPath.size()] != '/') {
        fail(NativeScopedFileReadError::invalidScope);
    }
    return filePath.substr(rootPath.size() + 1);
}

} // namespace tavrix

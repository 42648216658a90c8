#include "runtime/json/NativeJSONSetting.hpp"

#include "runtime/files/AtomicFileWriter.hpp"
#include "runtime/files/DescriptorWalk.hpp"
#include "runtime/files/NativeLeftoverTemporaries.hpp"
#include "runtime/files/SecureDirectory.hpp"
#include "runtime/foundation/Sys.hpp"
#include "runtime/foundation/Unicode.hpp"
#include "runtime/foundation/UniqueFd.hpp"
#include "runtime/json/JSONLexing.hpp"
#include "runtime/json/PlatformJSON.hpp"
#include "runtime/json/StrictJSONScan.hpp"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <utility>

namespace tavrix::NativeJSONSetting {

namespace {

using nlohmann::json;

[[noreturn]] void refuse(std::string message) { fail(NativeJSONSettingError::invalid, std::move(message)); }

std::string_view asText(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

bool isBlankByte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// ---- Step 1: syntax, through the reader's event interface (no document is built). ----

class SyntaxCheck {
  public:
    bool null() { return noteScalar(); }
    bool boolean(bool) { return noteScalar(); }
    bool number_integer(json::number_integer_t) { return noteScalar(); }
    bool number_unsigned(json::number_unsigned_t) { return noteScalar(); }
    bool number_float(json::number_float_t, const json::string_t&) { return noteScalar(); }
    bool string(json::string_t&) { return noteScalar(); }
    bool binary(json::binary_t&) { return noteScalar(); }
    bool start_object(std::size_t) { return enter(true); }
    bool key(json::string_t&) { return true; }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) { return enter(false); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        message_ = error.what();
        position_ = position;
        return false;
    }

    [[nodiscard]] bool topLevelIsObject() const { return topLevelIsObject_; }
    [[nodiscard]] const std::string& message() const { return message_; }
    // The byte count at which the reader stopped; 0 for a refusal of nesting depth.
    [[nodiscard]] std::size_t position() const { return position_; }

  private:
    bool noteScalar() {
        seen_ = true;
        return true;
    }
    bool enter(bool isObject) {
        if (!seen_) {
            topLevelIsObject_ = isObject;
        }
        seen_ = true;
        if (++depth_ > maximumDepth) {
            message_ = "JSON이 " + std::to_string(maximumDepth) + "단계보다 깊게 중첩되어 있습니다.";
            return false;
        }
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }

    std::size_t depth_ = 0;
    std::size_t position_ = 0;
    bool seen_ = false;
    bool topLevelIsObject_ = false;
    std::string message_;
};

// ---- Step 4: locating values. Runs only over text the reader has accepted. ----

// The index of the first byte from `index` on that is not a blank nor, with `comments`, inside a
// comment as the reader takes them ("//" to the end of the line, "/* … */").
std::size_t skippingBlanks(std::string_view text, std::size_t index, bool comments) {
    for (;;) {
        while (index < text.size() && isBlankByte(text[index])) {
            ++index;
        }
        if (!comments || index + 1 >= text.size() || text[index] != '/') return index;
        if (text[index + 1] == '/') {
            const std::size_t end = text.find('\n', index + 2);
            index = end == std::string_view::npos ? text.size() : end + 1;
        } else if (text[index + 1] == '*') {
            const std::size_t end = text.find("*/", index + 2);
            index = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            return index;
        }
    }
}

// One located value: [start, end) in the text; members only for an object.
struct Node {
    std::size_t start = 0;
    std::size_t end = 0;
    bool isObject = false;
    std::map<std::string, std::size_t> members; // decoded key -> index in Document::nodes
};

struct Document {
    std::string_view text;
    std::vector<Node> nodes; // nodes[0] is the top-level object
};

class Scanner {
  public:
    Scanner(Document& document, Syntax syntax)
        : doc_(document), text_(document.text), comments_(syntax == Syntax::withComments) {}

    void run() {
        index_ = 0;
        (void)scan();
    }

  private:
    [[nodiscard]] bool at(char c) const { return index_ < text_.size() && text_[index_] == c; }

    void skipBlanks() { index_ = skippingBlanks(text_, index_, comments_); }

    // From the opening quote to just past the closing one.
    void skipString() {
        ++index_;
        while (index_ < text_.size()) {
            const char c = text_[index_];
            if (c == '\\') {
                index_ += 2;
            } else if (c == '"') {
                ++index_;
                return;
            } else {
                ++index_;
            }
        }
        index_ = text_.size();
    }

    [[nodiscard]] std::string decodeKey(std::size_t start, std::size_t end) const {
        const std::string_view token = text_.substr(start, end - start);
        if (token.size() >= 2 && token.find('\\') == std::string_view::npos) {
            return std::string(token.substr(1, token.size() - 2));
        }
        try {
            return json::parse(token).get<std::string>();
        } catch (const json::exception& error) {
            refuse(error.what());
        }
    }

    std::size_t scan() {
        skipBlanks();
        const std::size_t id = doc_.nodes.size();
        doc_.nodes.push_back(Node{index_, index_, false, {}});
        if (index_ >= text_.size()) {
            return id;
        }
        switch (text_[index_]) {
        case '"':
            skipString();
            break;
        case '[':
            ++index_;
            skipBlanks();
            if (at(']')) {
                ++index_;
                break;
            }
            for (;;) {
                // Elements are scanned (their objects are still checked) but not kept.
                const std::size_t mark = doc_.nodes.size();
                (void)scan();
                doc_.nodes.erase(doc_.nodes.begin() + static_cast<std::ptrdiff_t>(mark), doc_.nodes.end());
                skipBlanks();
                if (at(',')) {
                    ++index_;
                    continue;
                }
                ++index_;
                break;
            }
            break;
        case '{':
            doc_.nodes[id].isObject = true;
            ++index_;
            skipBlanks();
            if (at('}')) {
                ++index_;
                break;
            }
            for (;;) {
                const std::size_t keyStart = index_;
                skipString();
                std::string key = decodeKey(keyStart, index_);
                if (doc_.nodes[id].members.contains(key)) {
                    refuse("중복 JSON 키가 있어 저장할 수 없습니다: " + key);
                }
                skipBlanks();
                ++index_; // the colon
                const std::size_t child = scan();
                doc_.nodes[id].members.emplace(std::move(key), child);
                skipBlanks();
                if (at(',')) {
                    ++index_;
                    skipBlanks();
                    continue;
                }
                ++index_;
                break;
            }
            break;
        default:
            while (index_ < text_.size()) {
                const char c = text_[index_];
                if (isBlankByte(c) || c == ',' || c == ']' || c == '}' || (comments_ && c == '/')) {
                    break;
                }
                ++index_;
            }
        }
        index_ = std::min(index_, text_.size());
        doc_.nodes[id].end = index_;
        return id;
    }

    Document& doc_;
    std::string_view text_;
    bool comments_ = false;
    std::size_t index_ = 0;
};

// The first byte of the text after blanks and, with comments, comments; '\0' when there is none.
char firstValueByte(std::string_view text, Syntax syntax) {
    const std::size_t first = skippingBlanks(text, 0, syntax == Syntax::withComments);
    return first < text.size() ? text[first] : '\0';
}

// Step 1 through the reader itself, for its verdict and its wording of a syntax error.
// The reader takes a NUL byte for the end of its input, so it would accept a value followed
// by a NUL and anything at all; a JSON text holds no raw NUL anywhere (strings must escape
// it), so one the reader let through can only be such trailing content, and is refused.
void requireReaderSyntax(std::string_view text, SyntaxCheck& check, Syntax syntax) {
    if (!json::sax_parse(text.begin(), text.end(), &check, nlohmann::json::input_format_t::json, true,
                         syntax == Syntax::withComments)) {
        refuse(check.position() == 0 ? check.message()
                                     : JSONLexing::syntaxErrorText(text, check.position(), check.message()));
    }
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        refuse(JSONLexing::syntaxErrorText(text, nul + 1, "unexpected NUL byte"));
    }
}

// Strict reading: syntax, top-level object, no byte-order mark and valid UTF-8, then the
// duplicate-key check. The first failing step decides the error. One fast pass answers all of
// it for strict texts the reader accepts; the reader runs only to word a refusal (and decides if
// the two ever disagreed). A text that may hold comments takes the same pass first: one it
// accepts holds none (a '/' outside a string is not JSON), so the reader taking comments would
// give the same verdict. Any other such text is read by the reader taking them, with the same
// steps after it.
void strictCheck(std::string_view text, Syntax syntax) {
    const StrictJSONScan::Result fast = StrictJSONScan::scan(text, maximumDepth);
    if (fast.syntaxValid) {
        if (!fast.topLevelIsObject) {
            refuse("설정의 최상위 값이 JSON object가 아닙니다.");
        }
        // Outside strings a valid text is ASCII and inside them valid UTF-8, so only the
        // byte-order mark is left to refuse here.
        if (fast.startsWithByteOrderMark) {
            refuse("BOM 없는 UTF-8 JSON 설정만 지원합니다.");
        }
        if (fast.firstDuplicate) {
            refuse("중복 JSON 키가 있어 저장할 수 없습니다: " + fast.firstDuplicate->key);
        }
        return;
    }
    SyntaxCheck check;
    requireReaderSyntax(text, check, syntax);
    if (!check.topLevelIsObject()) {
        refuse("설정의 최상위 값이 JSON object가 아닙니다.");
    }
    if (firstValueByte(text, syntax) != '{' || !unicode::isValidUtf8(text)) {
        refuse("BOM 없는 UTF-8 JSON 설정만 지원합니다.");
    }
    Document document{text, {}};
    Scanner(document, syntax).run();
}

// Strict reading, then the locating pass over the accepted text.
Document root(ByteView bytes, Syntax syntax) {
    const std::string_view text = asText(bytes);
    strictCheck(text, syntax);
    Document document{text, {}};
    Scanner(document, syntax).run();
    return document;
}

// Reads the bytes of one located value as a single JSON value.
json valueAt(const Document& document, const Node& node, Syntax syntax) {
    try {
        return json::parse(document.text.substr(node.start, node.end - node.start), nullptr, true,
                           syntax == Syntax::withComments);
    } catch (const json::exception& error) {
        refuse(error.what());
    }
}

enum class Kind { boolean, number, string, array, object, null, other };

Kind kindOf(const json& value) {
    switch (value.type()) {
    case json::value_t::boolean:
        return Kind::boolean;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        return Kind::number;
    case json::value_t::string:
        return Kind::string;
    case json::value_t::array:
        return Kind::array;
    case json::value_t::object:
        return Kind::object;
    case json::value_t::null:
        return Kind::null;
    default:
        return Kind::other;
    }
}

bool sameJSONKind(const json& a, const json& b) {
    const Kind kind = kindOf(a);
    return kind != Kind::other && kind == kindOf(b);
}

// Unicode string equality: canonically equivalent texts are equal.
bool equivalentStrings(const std::string& a, const std::string& b) {
    if (a == b) {
        return true;
    }
    const auto left = unicode::nfc(a);
    const auto right = unicode::nfc(b);
    return left && right && *left == *right;
}

bool isStringArray(const json& value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const json& element) { return element.is_string(); });
}

bool equivalentStringArrays(const json& a, const json& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!equivalentStrings(a[i].get_ref<const std::string&>(), b[i].get_ref<const std::string&>())) {
            return false;
        }
    }
    return true;
}

// True when the value can be written as JSON text this reader accepts again: finite numbers,
// valid UTF-8 strings and keys, and nesting within `depthBudget` levels. Iterative, so a
// deeply nested value cannot exhaust the stack here.
bool representable(const json& value, std::size_t depthBudget) {
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [current, depth] = pending.back();
        pending.pop_back();
        switch (current->type()) {
        case json::value_t::number_float:
            if (!std::isfinite(current->get<double>())) {
                return false;
            }
            break;
        case json::value_t::string:
            if (!unicode::isValidUtf8(current->get_ref<const std::string&>())) {
                return false;
            }
            break;
        case json::value_t::array:
            if (depth + 1 > depthBudget) {
                return false;
            }
            for (const auto& element : *current) {
                pending.emplace_back(&element, depth + 1);
            }
            break;
        case json::value_t::object:
            if (depth + 1 > depthBudget) {
                return false;
            }
            for (const auto& [key, member] : current->get_ref<const json::object_t&>()) {
                if (!unicode::isValidUtf8(key)) {
                    return false;
                }
                pending.emplace_back(&member, depth + 1);
            }
            break;
        case json::value_t::binary:
        case json::value_t::discarded:
            return false;
        default:
            break;
        }
    }
    return true;
}

Bytes splice(std::string_view text, std::size_t start, std::size_t end, std::string_view insertion) {
    Bytes result;
    result.reserve(text.size() - (end - start) + insertion.size());
    const auto append = [&result](std::string_view part) { result.insert(result.end(), part.begin(), part.end()); };
    append(text.substr(0, start));
    append(insertion);
    append(text.substr(end));
    return result;
}

std::string joined(const KeyPath& path) {
    std::string out;
    for (const auto& key : path) {
        if (!out.empty()) {
            out.push_back('.');
        }
        out += key;
    }
    return out;
}

// ---- Files ----

struct SettingsFile {
    UniqueFd folder;
    std::string name;
    Error<NativeJSONSettingError> readError;
    Error<NativeJSONSettingError> tooLargeError;
    Error<NativeJSONSettingError> writeError;
};

SettingsFile openFolderOf(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    SettingsFile file{{},
                      name,
                      Error(NativeJSONSettingError::readFailed, "설정 파일을 읽을 수 없습니다: " + name),
                      Error(NativeJSONSettingError::readFailed, detail::tooLargeMessage(name)),
                      Error(NativeJSONSettingError::writeFailed, "설정 파일을 쓸 수 없습니다: " + name)};
    auto opened = detail::openSettingsFolder(path);
    if (!opened) {
        throw file.readError;
    }
    file.folder = std::move(opened->folder);
    return file;
}

// Every byte of the regular file, opened without following a link at its name, and its
// permission bits; refused from its status when larger than the bound.
struct Contents {
    Bytes bytes;
    mode_t permissions = 0;
};

Contents readAll(const SettingsFile& file) {
    try {
        const UniqueFd fd = SecureDirectory::openExistingRegularLeaf(file.name, file.folder.get(), file.readError);
        Contents contents;
        contents.bytes = SecureDirectory::readBounded(fd.get(), maximumFileBytes, file.tooLargeError, file.readError);
        struct stat st {};
        if (sys::fstat(fd.get(), &st) != 0) {
            throw file.readError;
        }
        contents.permissions = st.st_mode & 0777;
        return contents;
    } catch (const Error<SecureDirectoryError>&) {
        throw file.readError; // no such file
    }
}

} // namespace

std::optional<detail::SettingsFolder> detail::openSettingsFolder(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    const auto components = DescriptorWalk::absoluteComponents(file.parent_path().string());
    if (!DescriptorWalk::isSingleComponent(name) || !components) {
        return std::nullopt;
    }
    std::string folderPath = "/";
    for (const auto& component : *components) {
        folderPath += component;
        folderPath += '/';
    }
    // Following links is the point here: no O_NOFOLLOW.
    UniqueFd folder(sys::openat(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        return std::nullopt;
    }
    return SettingsFolder{std::move(folder), std::move(name), false};
}

std::optional<detail::SettingsFolder> detail::openDataRootFolder(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    const auto components = DescriptorWalk::absoluteComponents(file.parent_path().string());
    if (!DescriptorWalk::isSingleComponent(name) || !components) {
        errno = EINVAL;
        return std::nullopt;
    }
    UniqueFd folder = DescriptorWalk::openFromRoot(*components);
    if (!folder) {
        return std::nullopt;
    }
    return SettingsFolder{std::move(folder), std::move(name), true};
}

std::string detail::tooLargeMessage(const std::string& name) {
    return "설정 파일이 너무 커서 읽지 않았습니다 (최대 " + std::to_string(maximumFileBytes / (1024 * 1024)) +
           " MiB): " + name;
}

void detail::replaceFile(int folder, const std::string& name, ByteView bytes, mode_t permissions,
                         const TemporaryPrefix& temporary) {
    AtomicFileWriter writer(folder, temporary, name);
    writer.setPermissions(permissions);
    writer.write(bytes);
    writer.commit();
}

// Read, edit, read again and compare, write atomically with the file's permission bits, read
// back and compare.
void detail::saveEdited(const std::filesystem::path& path, const std::function<Bytes(ByteView)>& edit) {
    const SettingsFile file = openFolderOf(path);
    const Bytes first = readAll(file).bytes;
    const Bytes edited = edit(first);
    const Contents second = readAll(file);
    if (second.bytes != first) {
        refuse("설정 파일이 저장 중 변경되었습니다.");
    }
    try {
        replaceFile(file.folder.get(), file.name, edited, second.permissions);
    } catch (const Error<AtomicFileWriterError>&) {
        throw file.writeError;
    }
    if (readAll(file).bytes != edited) {
        refuse("저장 후 읽은 설정이 일치하지 않습니다.");
    }
}

void validateObject(ByteView text, Syntax syntax) { strictCheck(asText(text), syntax); }

json parsedObject(ByteView text, Syntax syntax) {
    validateObject(text, syntax);
    return json::parse(text.begin(), text.end(), nullptr, true, syntax == Syntax::withComments);
}

std::optional<std::string> string(ByteView text, const KeyPath& path, Syntax syntax) {
    if (path.empty()) {
        refuse("설정 경로가 비어 있습니다.");
    }
    const Document document = root(text, syntax);
    const Node* current = &document.nodes.front();
    for (const auto& key : path) {
        if (!current->isObject) {
            refuse("설정 경로의 상위 값이 object가 아닙니다: " + key);
        }
        const auto found = current->members.find(key);
        if (found == current->members.end()) {
            return std::nullopt;
        }
        current = &document.nodes[found->second];
    }
    const json value = valueAt(document, *current, syntax);
    if (!value.is_string()) {
        refuse("설정값이 문자열이 아닙니다: " + joined(path));
    }
    return value.get<std::string>();
}

std::optional<std::string> stringIn(const json& object, const KeyPath& path) {
    if (path.empty()) {
        refuse("설정 경로가 비어 있습니다.");
    }
    const json* current = &object;
    for (const auto& key : path) {
        if (!current->is_object()) {
            refuse("설정 경로의 상위 값이 object가 아닙니다: " + key);
        }
        const auto found = current->find(key);
        if (found == current->end()) {
            return std::nullopt;
        }
        current = &*found;
    }
    if (!current->is_string()) {
        refuse("설정값이 문자열이 아닙니다: " + joined(path));
    }
    return current->get<std::string>();
}

Bytes replacingJSONValue(ByteView text, const KeyPath& path, const json& value, Syntax syntax) {
    const auto validKeys = [&path] {
        for (const auto& key : path) {
            if (!unicode::isValidUtf8(key)) {
                return false;
            }
        }
        return true;
    };
    if (path.empty() || path.size() > maximumDepth || !validKeys() ||
        !representable(value, maximumDepth - path.size())) {
        refuse("설정 경로나 JSON 값이 올바르지 않습니다.");
    }
    const Document document = root(text, syntax);
    const Node* current = &document.nodes.front();
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (!current->isObject) {
            refuse("설정의 상위 값이 object가 아닙니다.");
        }
        const auto found = current->members.find(path[i]);
        if (found == current->members.end()) {
            // Insert before the closing brace of the innermost existing object, wrapping the
            // value in one object per key still missing below this one.
            json wrapped = value;
            for (std::size_t j = path.size() - 1; j > i; --j) {
                json holder = json::object();
                holder[path[j]] = std::move(wrapped);
                wrapped = std::move(holder);
            }
            std::string insertion = current->members.empty() ? "" : ",";
            insertion += PlatformJSON::quoted(path[i]);
            insertion += ':';
            insertion += PlatformJSON::compactSorted(wrapped);
            const std::size_t brace = current->end - 1;
            return splice(document.text, brace, brace, insertion);
        }
        current = &document.nodes[found->second];
    }
    const json existing = valueAt(document, *current, syntax);
    if (!sameJSONKind(value, existing)) {
        refuse("기존 설정값의 형식이 달라 저장하지 않았습니다.");
    }
    if (value.is_string() &&
        equivalentStrings(value.get_ref<const std::string&>(), existing.get_ref<const std::string&>())) {
        return Bytes(text.begin(), text.end());
    }
    if (isStringArray(value) && isStringArray(existing) && equivalentStringArrays(value, existing)) {
        return Bytes(text.begin(), text.end());
    }
    return splice(document.text, current->start, current->end, PlatformJSON::compactSorted(value));
}

Bytes replacing(ByteView text, const KeyPath& path, std::string_view value, Syntax syntax) {
    if (path.empty() || unicode::isBlank(value)) {
        refuse("설정 경로나 값이 비어 있습니다.");
    }
    (void)string(text, path, syntax);
    return replacingJSONValue(text, path, json(std::string(value)), syntax);
}

Bytes adapterConfiguration(ByteView text, std::string_view name, std::string_view command,
                           const std::vector<std::string>& args) {
    const std::string adapter(name);
    const Bytes withCommand = replacing(text, {"mcpServers", adapter, "command"}, command);
    return replacingJSONValue(withCommand, {"mcpServers", adapter, "args"}, json(args));
}

void save(std::string_view value, const KeyPath& path, const std::filesystem::path& file, Syntax syntax) {
    detail::saveEdited(file, [&](ByteView bytes) { return replacing(bytes, path, value, syntax); });
}

void saveAdapter(std::string_view name, std::string_view command, const std::vector<std::string>& args,
                 const std::filesystem::path& file) {
    detail::saveEdited(file, [&](ByteView bytes) { return adapterConfiguration(bytes, name, command, args); });
}

} // namespace tavrix::NativeJSONSetting

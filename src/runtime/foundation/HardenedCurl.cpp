#include "runtime/foundation/HardenedCurl.hpp"

#include <mutex>

namespace tavrix::HardenedCurl {

namespace {

template <class Value>
bool setHardenedOption(CURL* easy, CURLoption option, Value value) {
    return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

} // namespace

bool initialiseOnce() {
    static std::mutex guard;
    static bool initialised = false;
    const std::lock_guard held(guard);
    if (!initialised) initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

bool apply(CURL* easy, const char* schemes) {
    return setHardenedOption(easy, CURLOPT_PROTOCOLS_STR, schemes) &&
           setHardenedOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, schemes) &&
           setHardenedOption(easy, CURLOPT_FOLLOWLOCATION, 0L) && setHardenedOption(easy, CURLOPT_MAXREDIRS, 0L) &&
           setHardenedOption(easy, CURLOPT_PROXY, "") && setHardenedOption(easy, CURLOPT_NOPROXY, "*") &&
           setHardenedOption(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) &&
           setHardenedOption(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NONE)) &&
           setHardenedOption(easy, CURLOPT_UNRESTRICTED_AUTH, 0L) &&
           setHardenedOption(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L) &&
           setHardenedOption(easy, CURLOPT_FORBID_REUSE, 1L) && setHardenedOption(easy, CURLOPT_FRESH_CONNECT, 1L) &&
           setHardenedOption(easy, CURLOPT_NOSIGNAL, 1L) && setHardenedOption(easy, CURLOPT_SSL_VERIFYPEER, 1L) &&
           setHardenedOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
}

HeaderList headerLines(const std::vector<std::pair<std::string, std::string>>& headers) {
    HeaderList list;
    const auto append = [&list](const std::string& line) {
        curl_slist* extended = curl_slist_append(list.get(), line.c_str());
        if (extended == nullptr) return false;
        (void)list.release();
        list.reset(extended);
        return true;
    };
    for (const auto& [name, value] : headers) {
        if (!append(value.empty() ? name + ";" : name + ": " + value)) return nullptr;
    }
    if (!append("Expect:")) return nullptr;
    return list;
}

} // namespace tavrix::HardenedCurl

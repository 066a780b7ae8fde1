#pragma once
// A URL split into scheme, user, host, port, path, query and fragment, with the authority and the
// path-with-query rebuilt in normalised form. Plain data; parse is safe on any thread.
#include <cstdint>
#include <string>

namespace kelvo::network {

class UrlComponents {
public:
    UrlComponents() = default;
    // Parses url; a value that fails to parse is left entirely reset.
    explicit UrlComponents(const std::string &url);

    // False for an empty url, text longer than kMaxLength, or text the URL grammar does not match.
    [[nodiscard]] bool parse(const std::string &url);
    void reset();

    // Longer text is refused: the regular expressions recurse per character and would overflow the stack.
    static constexpr std::size_t kMaxLength = 8 * 1024;

    bool valid = false;
    bool secure = false;
    std::string scheme;
    std::string userName;
    std::string password;
    std::string host;
    std::string hostName;
    bool hasAuthority = false;
    uint16_t port = 0;
    std::string authority;
    std::string pathEtc;
    std::string path;
    std::string query;
    std::string fragment;
};

} // namespace kelvo::network

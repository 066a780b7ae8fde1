/*
 * Splits a URL with three nested expressions: the whole text, then the part after the scheme, then
 * the authority. Normalised forms are then rebuilt from the pieces rather than copied from the
 * input. The constructor wraps the parse and clears the object when it fails.
 */
#include "kelvo/network/UrlComponents.h"

#include <regex>

namespace kelvo::network {
namespace {

struct Expressions {
    std::regex url{"([a-zA-Z][a-zA-Z0-9+.-]*):([^?#]*)(?:\\?([^#]*))?(?:#(.*))?", std::regex::ECMAScript};
    std::regex hierarchical{"//([^/]*)(/.*)?", std::regex::ECMAScript};
    // Groups are user, password, host and port. The bracketed alternative lets an IPv6 host keep
    // its colons: "[::1]:80" gives "[::1]" and "80".
    std::regex authority{"(?:([^@:]*)(?::([^@]*))?@)?(\\[[^\\]]*\\]|[^\\[:]*)(?::(\\d*))?", std::regex::ECMAScript};
};

// Compiled once, on first use; a function-local static is initialised thread-safely.
const Expressions &expressions() {
    static const Expressions compiled;
    return compiled;
}

} // namespace

UrlComponents::UrlComponents(const std::string &url) {
    if (!parse(url)) {
        // The scheme may already be stored when the authority is refused.
        reset();
    }
}

void UrlComponents::reset() {
    *this = UrlComponents();
}

bool UrlComponents::parse(const std::string &url) {
    if (url.empty() || url.size() > kMaxLength) {
        return false;
    }
    const bool ownScheme = url.find("://") != std::string::npos;
    const std::string working = ownScheme ? url : "abc://" + url;
    const Expressions &re = expressions();

    std::smatch urlMatch;
    if (!std::regex_match(working, urlMatch, re.url)) {
        return false;
    }
    if (ownScheme) {
        scheme = urlMatch[1].str();
        for (char &c : scheme) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        secure = scheme == "https" || scheme == "wss";
    }

    const std::string hierarchicalPart = urlMatch[2].str();
    std::smatch hierMatch;
    if (std::regex_match(hierarchicalPart, hierMatch, re.hierarchical)) {
        const std::string authorityText = hierMatch[1].str();
        std::smatch authMatch;
        if (!std::regex_match(authorityText, authMatch, re.authority)) {
            return false;
        }
        const std::string portText = authMatch[4].str();
        if (!portText.empty()) {
            // Digits only (the expression says so); keep the low 16 bits without overflowing.
            uint32_t value = 0;
            for (char c : portText) {
                // Masking at each digit keeps the product small: "65537" ends as 1.
                value = (value * 10u + static_cast<uint32_t>(c - '0')) & 0xFFFFu;
            }
            port = static_cast<uint16_t>(value);
        }
        hasAuthority = true;
        userName = authMatch[1].str();
        password = authMatch[2].str();
        host = authMatch[3].str();
        path = hierMatch[2].str();
    } else {
        hasAuthority = false;
        path = hierarchicalPart;
    }
    query = urlMatch[3].str();
    fragment = urlMatch[4].str();
    valid = true;

    authority.clear();
    if (!userName.empty() || !password.empty()) {
        authority += userName;
        if (!password.empty()) {
            authority += ":" + password;
        }
        authority += "@";
    }
    authority += host;
    // Port 0 means none was given, so an explicit ":0" is dropped here.
    if (port != 0) {
        authority += ":" + std::to_string(port);
    }

    pathEtc = path;
    if (!query.empty()) {
        pathEtc += "?" + query;
    }
    if (!fragment.empty()) {
        pathEtc += "#" + fragment;
    }
    // Strips the brackets of an IPv6 literal: "[::1]" becomes "::1", while host keeps them.
    hostName = !host.empty() && host.front() == '[' ? host.substr(1, host.size() >= 2 ? host.size() - 2 : 0) : host;
    return true;
}

} // namespace kelvo::network

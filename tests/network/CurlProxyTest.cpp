/*
 * Runs a table of browser proxy settings through curl_proxy_for and compares the proxy and bypass
 * list it returns with the expected strings.
 */
#include "network/CurlProxy.h"

#include <gtest/gtest.h>

using Selvarine::Network::curl_proxy_for;

TEST(CurlProxy, TheBrowsersProxyAndNothingElse) {
    struct Case {
        const char* scheme;
        const char* proxy;
        const char* bypass;
        const char* expected_proxy;
        // Compared with no_proxy: semicolons become commas and blanks around entries go, so "a ,
        // b" gives "a,b".
        const char* expected_direct;
    };
    // An "http=" entry also serves https when no "https=" entry exists, but not the reverse; SOCKS
    // entries give an empty proxy.
    const Case cases[] = {
        {"https", "", "", "", ""},
        {"https", "proxy.corp:8080", "", "proxy.corp:8080", ""},
        {"http", "proxy.corp:8080", "*.bank.example;<local>", "proxy.corp:8080", "*.bank.example,localhost,127.0.0.1"},
        {"https", "http=web:80;https=secure:443", "", "secure:443", ""},
        {"http", "http=web:80;https=secure:443", "", "web:80", ""},
        {"https", "http=web:80", "", "web:80", ""},
        {"http", "https=secure:443", "", "", ""},
        {"HTTPS", "HTTPS=secure:443", "", "secure:443", ""},
        {"https", "ftp=files:21;socks=s:1080", "", "", ""},
        {"https", "socks5://s:1080", "", "", ""},
        {"https", "http://web:80", "a , b", "http://web:80", "a,b"},
    };
    for (const Case& c : cases) {
        const auto result = curl_proxy_for(c.scheme, c.proxy, c.bypass);
        // A mismatch does not end the loop, so the message names the row.
        EXPECT_EQ(result.proxy, c.expected_proxy) << c.scheme << " " << c.proxy;
        EXPECT_EQ(result.no_proxy, c.expected_direct) << c.scheme << " " << c.proxy;
    }
}

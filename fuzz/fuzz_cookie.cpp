// Cookie store, cookie dates and the browser cookie file on arbitrary bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocols/BrowserCookieFile.h"
#include "protocols/CookieDate.h"
#include "protocols/CookieJar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    orv::ParseCookieDate(input);

    // Lines of the input are Set-Cookie values received from a few fixed URLs.
    static const char* const kUrls[] = {"http://dl.shop.test/d/f", "https://shop.test/",
                                        "http://10.0.0.1/x/y"};
    orv::CCookieJar jar([] { return int64_t{1700000000}; });
    size_t start = 0, index = 0;
    while (start <= input.size()) {
        const size_t end = std::min(input.find('\n', start), input.size());
        jar.SetCookie(kUrls[index++ % 3], input.substr(start, end - start));
        start = end + 1;
    }
    std::string header;
    for (const char* url : kUrls) jar.GetCookieHeader(url, header);

    orv::CUrl url;
    url.Parse(kUrls[0]);
    orv::BrowserCookieHeader(orv::ParseBrowserCookies(input), url, 1700000000);
    return 0;
}

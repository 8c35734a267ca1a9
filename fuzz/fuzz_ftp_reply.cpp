// FTP reply lines, passive-mode replies and SIZE texts on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocols/FtpReply.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void CheckLine(std::string_view line) {
    const orv::TFtpReplyLine reply = orv::ParseFtpReplyLine(line);
    if (reply.hasCode != (line.size() > 3 && IsDigit(line[0]) && IsDigit(line[1]) &&
                          IsDigit(line[2])))
        std::abort();
    if (reply.hasCode && (reply.code < 0 || reply.code > 999)) std::abort();
    if (reply.isFinal && (!reply.hasCode || line[3] != ' ')) std::abort();
    if (reply.text.size() > line.size()) std::abort();
}

// A parsed address is four numbers of 0-255 and a usable port.
void CheckPassive(std::string_view line) {
    orv::TFtpPassiveAddress address;
    if (!orv::ParseFtpPassiveReply(line, address)) return;
    if (address.port == 0 || address.host.size() > 15) std::abort();
    int dots = 0;
    for (const char c : address.host) {
        if (c == '.')
            ++dots;
        else if (!IsDigit(c))
            std::abort();
    }
    if (dots != 3) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Every line as the control connection would deliver it, each ending in "\n".
    size_t start = 0;
    while (start < input.size()) {
        const size_t end = input.find('\n', start);
        const size_t stop = end == std::string_view::npos ? input.size() : end + 1;
        CheckLine(input.substr(start, stop - start));
        start = stop;
    }
    CheckPassive(input);

    int64_t value = -1;
    if (orv::ParseFtpSize(input, value)) {
        // Only digits (after one optional sign) read, and never a negative size.
        if (value < 0) std::abort();
        std::string_view digits =
            !input.empty() && (input[0] == '+' || input[0] == '-') ? input.substr(1) : input;
        while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
        if (std::to_string(value) != digits) std::abort();
    }
    return 0;
}

/*
 * Turns one browser message body into either a URL task request or the first reason it is refused,
 * by checks that grow in cost: size, strict UTF-8, strict JSON string syntax, Qt's parse, object
 * shape, the four string fields, an integer method and finally the address rule. TakeString and
 * the method check fill a TUrlTaskRequest that is only moved into the verdict once every check has
 * passed. Answers go the other way: FrameAnswer writes the JSON by hand, escaping the error text
 * through AppendJsonString, and prefixes it with FrameLength's 4 bytes. No state is kept between
 * calls.
 */
#include "HostMessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cmath>
#include <cstring>
#include <limits>

#include "logic/UrlCheck.h"

namespace orv::browser {
namespace {

void AppendJsonString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
}

// Reads one string field; the error names the field so that the extension's notice is useful.
bool TakeString(const QJsonObject& object, const char* name, std::string& out, std::string& error) {
    // A key that is absent gives an undefined value; a key present as null is not undefined and
    // falls to the "not a string" error.
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined()) {
        error = std::string("missing field \"") + name + "\"";
        return false;
    }
    if (!value.isString()) {
        error = std::string("field \"") + name + "\" is not a string";
        return false;
    }
    const QString text = value.toString();
    // A lone surrogate from a \u escape has no UTF-8 form and the bus refuses it.
    if (!QStringView(text).isValidUtf16()) {
        error = std::string("field \"") + name + "\" is not valid text";
        return false;
    }
    out = text.toStdString();
    if (HasControlCharacter(out)) {
        error = std::string("field \"") + name + "\" holds a control character";
        return false;
    }
    return true;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The strings of a JSON text as the grammar has them: an escape is one of \" \\ \/ \b \f \n
// \r \t or \u with four hex digits, and no raw control character (U+0000 to U+001F) stands
// in one. Qt's parser is lenient here (it takes "\x41" and "\q"), so what it would read
// differently from any other parser is refused before it sees it. Outside the strings the
// parser judges; an unterminated string is its to refuse too.
bool HasStrictStrings(std::string_view body) {
    // Only tracks whether the scan is inside a string: outside one, a quote opens a string and
    // every other byte is skipped.
    bool inString = false;
    for (size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
        } else if (c < 0x20) {
            return false;
        } else if (c == '\\') {
            // A backslash as the last byte has no escape letter after it.
            if (++i == body.size()) return false;
            switch (body[i]) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    break;
                case 'u':
                    // i is at the 'u', so four hex digits need body.size() - i to be at least 5;
                    // e.g. size 10 with 'u' at 5 leaves 6 to 9, exactly four.
                    if (body.size() - i <= 4) return false;
                    for (size_t k = 1; k <= 4; ++k)
                        if (!IsHexDigit(body[i + k])) return false;
                    // Skips the four digits; the loop's ++i then moves past the last one.
                    i += 4;
                    break;
                default:
                    return false;
            }
        }
    }
    return true;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        uint32_t point = 0;
        // Lead bytes C0, C1 and F5 to FF, and continuation bytes 80 to BF standing as leads, all
        // end in the final else.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            point = c & 0x07;
        } else {
            return false;
        }
        // The lead needs extra bytes after it; fewer left in the text refuses the whole input.
        if (text.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // C2 as the lowest two-byte lead already rules out overlong two-byte forms; e.g. E0 80 80
        // decodes to 0 and is refused here, ED A0 80 is the surrogate D800, and F4 90 80 80 is
        // 0x110000, above the limit.
        if ((extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000)) return false;
        if (point >= 0xD800 && point <= 0xDFFF) return false;
        if (point > 0x10FFFF) return false;
        i += extra + 1;
    }
    return true;
}

bool HasControlCharacter(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080..U+009F are C2 80..C2 9F.
        if (c == 0xC2 && i + 1 < utf8.size()) {
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// The rule of the "Create Task" dialog, so that the browser hears at once of an address the
// dialog would refuse.
bool IsAcceptedUrl(std::string_view url) {
    // CheckMessage only calls this after the whole body passed IsValidUtf8.
    const QString text = QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()));
    return CheckUrl(text.toStdU16String()) == TUrlProblem::None;
}

// Each step returns at the first problem, leaving request unset and error filled.
TMessageVerdict CheckMessage(std::string_view body) {
    TMessageVerdict verdict;
    if (body.empty()) {
        verdict.error = "empty message";
        return verdict;
    }
    // The size limit comes before any scan, so no later step sees more than kMaxMessageBytes.
    if (body.size() > kMaxMessageBytes) {
        verdict.error = "message too long";
        return verdict;
    }
    if (!IsValidUtf8(body)) {
        verdict.error = "message is not valid UTF-8";
        return verdict;
    }
    if (!HasStrictStrings(body)) {
        verdict.error = "message is not valid JSON";
        return verdict;
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(body.data(), static_cast<qsizetype>(body.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        verdict.error = "message is not valid JSON";
        return verdict;
    }
    if (!document.isObject()) {
        verdict.error = "message is not a JSON object";
        return verdict;
    }
    const QJsonObject object = document.object();
    TUrlTaskRequest request;
    // All four fields are required; the || chain stops at the first bad one, and its message is
    // the one kept.
    if (!TakeString(object, "url", request.strUrl, verdict.error) ||
        !TakeString(object, "referer", request.strRefer, verdict.error) ||
        !TakeString(object, "cookie", request.strCookie, verdict.error) ||
        !TakeString(object, "data", request.strRequestData, verdict.error)) {
        return verdict;
    }
    const QJsonValue method = object.value(QLatin1String("method"));
    if (method.isUndefined()) {
        verdict.error = "missing field \"method\"";
        return verdict;
    }
    // method must be a JSON number with no fraction that fits int32: 2.0 becomes 2, while 2.5,
    // 1e10 and "2" are refused. NaN stands in for non-numbers so that isfinite fails for them too.
    const double number = method.isDouble() ? method.toDouble() : std::nan("");
    if (!method.isDouble() || !std::isfinite(number) || std::trunc(number) != number ||
        number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max()) {
        verdict.error = "field \"method\" is not an integer";
        return verdict;
    }
    request.nHttpMethod = static_cast<int32_t>(number);
    if (!IsAcceptedUrl(request.strUrl)) {
        verdict.error = "only http, https and ftp addresses are accepted";
        return verdict;
    }
    verdict.request = std::move(request);
    return verdict;
}

// memcpy keeps the machine's byte order; on a little-endian machine 5 becomes 05 00 00 00.
std::string FrameLength(uint32_t length) {
    char bytes[4];
    std::memcpy(bytes, &length, sizeof bytes);
    return std::string(bytes, sizeof bytes);
}

uint32_t ReadFrameLength(const char bytes[4]) {
    uint32_t length = 0;
    std::memcpy(&length, bytes, sizeof length);
    return length;
}

// E.g. ok gives the 11 bytes {"ok":true} behind the length 11; otherwise the escaped error text
// sits inside the braces.
std::string FrameAnswer(bool ok, std::string_view error) {
    std::string json = ok ? std::string("{\"ok\":true}") : std::string("{\"ok\":false,\"error\":");
    if (!ok) {
        AppendJsonString(json, error);
        json.push_back('}');
    }
    return FrameLength(static_cast<uint32_t>(json.size())) + json;
}

}  // namespace orv::browser

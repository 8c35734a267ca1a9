#pragma once
// Conversions between the model's UTF-16 strings and QString (both UTF-16, so exact).
#include <QString>
#include <string>

namespace orv {

inline QString ToQString(const std::u16string& text) { return QString::fromStdU16String(text); }
inline QString ToQString(const char16_t* text) { return QString::fromUtf16(text); }
inline std::u16string FromQString(const QString& text) { return text.toStdU16String(); }

}  // namespace orv

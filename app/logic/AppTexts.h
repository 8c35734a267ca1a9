#pragma once
// The program's name, version and credit texts, shared by the title, the about box and the
// desktop entry.
namespace orv {

inline constexpr const char16_t* kProgramName = u"Pelldrom";
inline constexpr const char16_t* kProgramVersion = u"v1.0.3.520";
inline constexpr const char16_t* kCreditText = u"powered by the Orvanth download library";
// The frame's title: the program name, a comma and the credit text.
inline constexpr const char16_t* kFrameTitle =
    u"Pelldrom, powered by the Orvanth download library";

}  // namespace orv

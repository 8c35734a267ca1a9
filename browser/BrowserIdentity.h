#pragma once
// The names by which the browser, the native host and the application find one another. The
// extension identities are fixed so that the host manifests can name them before the user has
// loaded the extension: the Chromium id follows from the public `key` in
// browser/extension/manifest.json, the Firefox id is the gecko id of its manifest.
namespace orv::browser {

inline constexpr char kBusName[] = "net.pelldrom.Orvanth";
inline constexpr char kObjectPath[] = "/Orvanth";
inline constexpr char kInterface[] = "net.pelldrom.IOrvanth";

inline constexpr char kNativeHostName[] = "net.pelldrom.orvanth";
inline constexpr char kNativeHostProgram[] = "orvanth-native-host";
inline constexpr char kChromiumExtensionId[] = "pplgmaaekpenbcdhihlcjmieemmdphfb";
inline constexpr char kFirefoxExtensionId[] = "orvanth@pelldrom.net";

}  // namespace orv::browser

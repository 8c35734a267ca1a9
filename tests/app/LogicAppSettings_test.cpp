// The settings page's values in the settings file: defaults, a round trip, bad values, and
// what reaches the engine.
#include <gtest/gtest.h>

#include <fstream>

#include "FakeEngine.h"
#include "TestFiles.h"
#include "logic/AppSession.h"
#include "logic/AppSettings.h"

namespace orv {
namespace {

TEST(AppSettingsTest, DefaultsWhenTheFileHasNone) {
    const TAppSettings settings = TAppSettings::From(CSettingsFile{});
    EXPECT_EQ(settings, TAppSettings{});
    EXPECT_TRUE(settings.verifyTls);
    EXPECT_EQ(settings.connections, 5u);
    EXPECT_TRUE(settings.notifications);
    EXPECT_FALSE(settings.minimiseToTray);
    EXPECT_FALSE(settings.HasEngineSettings());
}

TEST(AppSettingsTest, RoundTripThroughTheFile) {
    test::CTempFolder folder;
    TAppSettings settings;
    settings.queue = {7, false};
    settings.verifyTls = false;
    settings.caFile = u"/etc/ssl/extra ca.pem";
    settings.cookieFile = u"/home/ü/cookies.txt";
    settings.connections = 12;
    settings.saveFolder = u"/data/Downloads";
    settings.notifications = false;
    settings.minimiseToTray = true;
    CSettingsFile file;
    file.Set("someone.else", "kept");
    settings.WriteTo(file);
    ASSERT_TRUE(file.Save(folder.Path() / "s.ini"));
    CSettingsFile read;
    ASSERT_TRUE(read.Load(folder.Path() / "s.ini"));
    EXPECT_EQ(TAppSettings::From(read), settings);
    EXPECT_EQ(read.Get("someone.else"), "kept");
    EXPECT_TRUE(settings.HasEngineSettings());
}

TEST(AppSettingsTest, BadValuesFallBackToTheDefaults) {
    struct TCase {
        const char* key;
        const char* value;
    };
    const TCase cases[] = {
        {"newTask.connections", "0"},   {"newTask.connections", "21"},
        {"newTask.connections", "5x"},  {"newTask.connections", ""},
        {"tls.verify", "maybe"},        {"notify.enabled", "yes please"},
        {"window.minimiseToTray", "2"}, {"queue.maxDownloads", "-1"},
    };
    for (const TCase& c : cases) {
        CSettingsFile file;
        file.Set(c.key, c.value);
        EXPECT_EQ(TAppSettings::From(file), TAppSettings{}) << c.key << "=" << c.value;
    }
}

TEST(AppSettingsTest, FileAndFolderChecks) {
    test::CTempFolder folder;
    const std::filesystem::path file = folder.Path() / "cookies.txt";
    std::ofstream(file) << "# Netscape HTTP Cookie File\n";
    EXPECT_TRUE(CheckSettingsFile(u"").empty());
    EXPECT_TRUE(CheckSettingsFile(file.u16string()).empty());
    EXPECT_FALSE(CheckSettingsFile((folder.Path() / "missing.txt").u16string()).empty());
    EXPECT_FALSE(CheckSettingsFile(folder.Path().u16string()).empty());  // a folder
    EXPECT_TRUE(CheckSettingsFolder(u"").empty());
    // A CA file must hold a PEM certificate, wherever it sits in the file.
    struct TCaCase {
        std::string content;
        bool good;
    };
    const TCaCase caCases[] = {
        {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", true},
        {"# bundle\n" + std::string(200000, 'x') + "\n-----BEGIN CERTIFICATE-----\n", true},
        // the marker across the boundary of the first 64 KiB piece
        {std::string(64 * 1024 - 10, 'x') + "-----BEGIN CERTIFICATE-----\n", true},
        {"-----BEGIN TRUSTED CERTIFICATE-----\n", true},
        {"root:x:0:0:root:/root:/bin/bash\n", false},
        {"", false},
        {"-----BEGIN PRIVATE KEY-----\n", false},
    };
    for (const TCaCase& c : caCases) {
        const std::filesystem::path ca = folder.Path() / "ca.pem";
        std::ofstream(ca, std::ios::trunc) << c.content;
        EXPECT_EQ(CheckCaFile(ca.u16string()).empty(), c.good) << c.content.substr(0, 40);
    }
    EXPECT_TRUE(CheckCaFile(u"").empty());
    EXPECT_NE(CheckCaFile((folder.Path() / "missing.pem").u16string()).find(u"does not exist"),
              std::u16string::npos);
    EXPECT_TRUE(CheckSettingsFolder(u"/not/yet/there").empty());
    EXPECT_FALSE(CheckSettingsFolder(u"Downloads").empty());
}

TEST(AppSettingsTest, TheSessionHandsTlsAndCookiesToTheEngine) {
    test::CTempFolder folder;
    CAppSession::PrepareFolders(folder.Path());
    test::CFakeEngine engine;
    {
        CAppSession session(engine, folder.Path());
        session.Open();
        // The engine's own defaults are not repeated at start.
        for (const std::string& call : engine.calls)
            EXPECT_EQ(call.find("SetTls"), std::string::npos) << call;
        TAppSettings settings = session.AppSettings();
        settings.verifyTls = false;
        settings.caFile = u"/ca.pem";
        settings.cookieFile = u"/c.txt";
        settings.queue.maxDownloads = 2;
        engine.calls.clear();
        session.ConfirmAppSettings(settings);
        EXPECT_EQ(engine.calls,
                  (std::vector<std::string>{"SetTlsOptions(0,/ca.pem)", "SetCookieFile(/c.txt)"}));
        EXPECT_EQ(session.QueueSettings().maxDownloads, 2);
        session.Close();
    }
    engine.calls.clear();
    CAppSession again(engine, folder.Path());
    again.Open();
    EXPECT_EQ(again.AppSettings().caFile, u"/ca.pem");
    EXPECT_EQ(again.QueueSettings().maxDownloads, 2);
    const auto& calls = engine.calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetTlsOptions(0,/ca.pem)"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetCookieFile(/c.txt)"), calls.end());
}

}  // namespace
}  // namespace orv

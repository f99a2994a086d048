#include "web/page_messages.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/ini_document.h"
#include "core/patch_progress.h"
#include "core/text.h"
#include "core/user_paths.h"
#include "net/endpoints.h"
#include "tests/support/fake_browser.h"
#include "tests/support/temp_dir.h"
#include "web/browser_host.h"

namespace {

namespace fs = std::filesystem;

// A file name from a manifest must not break the page's JSON or smuggle in members.
TEST(PageMessages, ProgressAndTextHaveTheExactShapeWithValuesEscaped) {
    FakeBrowser browser;
    postProgress(42, -3, u"Data\\a.pak (12 KB / 40 KB)");
    postText(u"ut1", u"STEP 1/2 - Scanning >ORV< Installation...");
    postProgress(0, 0, u"a\"b\\c\n\t\x01\", \"action\": \"x");
    // A byte of a file name that is no UTF-8 arrives as half a surrogate pair; a whole pair stays.
    postText(u"ut2", std::u16string(u"x") + char16_t(0xDCFF) + u"\U0001F680" + char16_t(0xD800));
    EXPECT_EQ(browser.view.posted,
              (std::vector<std::u16string>{
                  u"{\"action\": \"updateProgress\", \"overallProgress\": 42, \"fileProgress\": -3, "
                  u"\"fileName\": \"Data\\\\a.pak (12 KB / 40 KB)\"}",
                  u"{\"action\": \"updateText\", \"elementId\": \"ut1\", "
                  u"\"newText\": \"STEP 1/2 - Scanning >ORV< Installation...\"}",
                  u"{\"action\": \"updateProgress\", \"overallProgress\": 0, \"fileProgress\": 0, "
                  u"\"fileName\": \"a\\\"b\\\\c\\n\\t\\u0001\\\", \\\"action\\\": \\\"x\"}",
                  u"{\"action\": \"updateText\", \"elementId\": \"ut2\", "
                  u"\"newText\": \"x\uFFFD\U0001F680\uFFFD\"}"}));
}

class Commands : public testing::Test {
protected:
    TempDir dir;
    FakeBrowser browser;
    fs::path cwd = fs::current_path();

    void SetUp() override {
        useUserFolder(dir);
        fs::create_directories(dir.path() / "install");
        fs::current_path(dir.path() / "install");
        reportPage = 0;
    }
    void TearDown() override { fs::current_path(cwd); }
};

TEST_F(Commands, AreMatchedExactlyAndOthersIgnored) {
    for (const char16_t* word : {u"Close", u"close ", u" loadMore", u"LOADMORE", u"", u"repairastrovance"})
        onWebMessage(&browser.window, word);
    EXPECT_EQ(browser.view.reloads, 0);
    EXPECT_TRUE(browser.view.navigations.empty());
    EXPECT_EQ(browser.window.destroyed, 0);
    EXPECT_TRUE(logMessages().empty());

    onWebMessageReceived(reportPageUrl(), std::nullopt);  // a message that is no string
    onWebMessage(&browser.window, u"loadMore");
    onWebMessageReceived(reportPageUrl(), u"loadMore");
    EXPECT_EQ(reportPage, 2);
    EXPECT_EQ(browser.view.reloads, 2);
}

// Only documents of the web service's own origin command the launcher: the scheme, host and
// port of webServiceUrl, as browsers compare them. What any other posts is logged and ignored.
struct Sender {
    const char* service;
    const char16_t* source;
    const char16_t* message;  // null: something that is not a string
    const char* ignored;      // the log line; null when the message acts
};

const Sender senders[] = {
    {"http://127.0.0.1:47811", u"http://127.0.0.1:47811/launcher_client/index.php", u"loadMore",
     nullptr},
    {"http://127.0.0.1:47811", u"HTTP://127.0.0.1:47811", u"loadMore", nullptr},
    {"http://127.0.0.1:47811", u"http://pilot@127.0.0.1:47811/", u"loadMore", nullptr},
    {"http://127.0.0.1:47811", u"http://127.0.0.1:47810/elsewhere.html", u"RepairAstrovance",
     "Page message from http://127.0.0.1:47810 ignored: RepairAstrovance"},
    {"http://127.0.0.1:47811", u"http://127.0.0.1:47810/", u"close",
     "Page message from http://127.0.0.1:47810 ignored: close"},
    {"http://127.0.0.1:47811", u"https://127.0.0.1:47811/patcher/", u"loadMore",
     "Page message from https://127.0.0.1:47811 ignored: loadMore"},
    {"http://127.0.0.1:47811", u"http://127.0.0.1.evil:47811/patcher/", u"RepairAstrovance",
     "Page message from http://127.0.0.1.evil:47811 ignored: RepairAstrovance"},
    {"http://127.0.0.1:47811", u"http://127.0.0.1:47811@evil/", u"close",
     "Page message from http://evil ignored: close"},
    {"http://127.0.0.1:47811", u"http://127.0.0.1:47811.evil/", u"loadMore",
     "Page message from http://127.0.0.1:47811.evil/ ignored: loadMore"},
    {"http://127.0.0.1:47811", u"http://localhost:47811/", u"loadMore",
     "Page message from http://localhost:47811 ignored: loadMore"},
    {"http://127.0.0.1:47811", u"http://127.0.0.1/", u"loadMore",
     "Page message from http://127.0.0.1 ignored: loadMore"},
    {"http://127.0.0.1:47811", u"about:blank", u"RepairAstrovance",
     "Page message from about:blank ignored: RepairAstrovance"},
    {"http://127.0.0.1:47811",
     u"data:text/html,<script>chrome.webview.postMessage('close')</script>", u"close",
     "Page message from data:text/html,<script>chrome.webview.po... ignored: close"},
    {"http://127.0.0.1:47811", u"blob:http://127.0.0.1:47811/5f0c", u"loadMore",
     "Page message from blob:http://127.0.0.1:47811/5f0c ignored: loadMore"},
    {"http://127.0.0.1:47811", u"", u"loadMore",
     "Page message from an unknown page ignored: loadMore"},
    // The text cannot forge a line of the log, nor fill it.
    {"http://127.0.0.1:47811", u"http://127.0.0.1:47810/",
     u"close\r\n2025-05-17 12:03:56 - Repair Astrovance and then many more words than fit",
     "Page message from http://127.0.0.1:47810 ignored: close??2025-05-17 12:03:56 - Repair "
     "Astrovance and then many..."},
    {"http://127.0.0.1:47811", u"http://127.0.0.1:47810/", u"half \xDE80 pairs \xD83D",
     "Page message from http://127.0.0.1:47810 ignored: half ? pairs ?"},
    {"http://127.0.0.1:47811", u"http://127.0.0.1:47810/", nullptr,
     "Page message from http://127.0.0.1:47810 ignored: (not a string)"},
    {"https://Orv.Example", u"https://orv.example:443/launcher_client/index.php", u"loadMore",
     nullptr},
    {"https://Orv.Example", u"https://ORV.EXAMPLE/patcher/", u"loadMore", nullptr},
    {"https://Orv.Example", u"http://orv.example/patcher/", u"loadMore",
     "Page message from http://orv.example ignored: loadMore"},
    {"https://Orv.Example", u"https://orv.example:8443/", u"loadMore",
     "Page message from https://orv.example:8443 ignored: loadMore"},
    {"http://[::1]:47811", u"http://[::1]:47811/patcher/", u"loadMore", nullptr},
    {"http://[::1]:47811", u"http://[::1]/patcher/", u"loadMore",
     "Page message from http://[::1] ignored: loadMore"},
};

TEST_F(Commands, ActOnlyWhenPostedByTheWebServicesOwnPages) {
    writeFile("Astrovance/EXE/Astrovance.exe", "game");
    for (const Sender& row : senders) {
        SCOPED_TRACE(row.service + std::string(" <- ") + toNarrow(row.source));
        overrideEndpoints("http://127.0.0.1:47810", row.service);
        reportPage = 0;
        browser.view.reloads = 0;
        const std::size_t lines = logMessages().size();

        onWebMessageReceived(row.source, row.message ? std::optional<std::u16string>(row.message)
                                                     : std::nullopt);

        std::vector<std::string> logged = logMessages();
        logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(lines));
        EXPECT_EQ(reportPage, row.ignored ? 0 : 1);
        EXPECT_EQ(browser.view.reloads, row.ignored ? 0 : 1);
        EXPECT_EQ(logged, row.ignored ? std::vector<std::string>{row.ignored}
                                      : std::vector<std::string>{});
    }
    EXPECT_TRUE(fs::exists("Astrovance/EXE/Astrovance.exe")) << "no repair came through";
    EXPECT_TRUE(browser.view.navigations.empty());
    EXPECT_EQ(browser.window.destroyed, 0);
}

// The game data stays; a second repair, with no game folder left, is no error either.
TEST_F(Commands, RepairResetsVersionProgressAndGameFolderThenShowsThePatcherPage) {
    writeFile("Astrovance/EXE/Astrovance.exe", "game");
    writeFile("Astrovance/EXE/sub/x.dll", "dll");
    writeFile("Astrovance/Data/keep.pak", "data");
    IniDocument::setValue(clientSettingsPath.get(), "CLIENT", "Version", "1.4");
    PatchProgress.fileProgress = 100;
    PatchProgress.overallProgress = 100;
    PatchProgress.phase = Complete;

    onWebMessage(&browser.window, u"RepairAstrovance");

    EXPECT_EQ(IniDocument::getValue(clientSettingsPath.get(), "CLIENT", "Version"), "0.0.0");
    EXPECT_FALSE(fs::exists("Astrovance/EXE"));
    EXPECT_TRUE(fs::exists("Astrovance/Data/keep.pak"));
    EXPECT_EQ(PatchProgress.fileProgress, 0);
    EXPECT_EQ(PatchProgress.overallProgress, 0);
    EXPECT_EQ(PatchProgress.phase, Idle);
    EXPECT_EQ(browser.view.navigations, std::vector<std::u16string>{patcherPageUrl()});

    fs::remove_all("Astrovance");
    onWebMessage(&browser.window, u"RepairAstrovance");
    EXPECT_EQ(logMessages(), (std::vector<std::string>{"Repair Astrovance", "Repair Astrovance"}));
    EXPECT_EQ(browser.view.navigations.size(), 2u);
}

TEST_F(Commands, CloseDestroysTheWindowAndEndsWithStatusZero) {
    EXPECT_EXIT(
        {
            onWebMessage(&browser.window, u"close");
            std::abort();  // never reached: close ends the process
        },
        testing::ExitedWithCode(0), "");
#ifdef _WIN32
    GTEST_SKIP() << "only the exit status is checked on Windows: the death test's child is a new "
                    "process that logs into a test folder of its own";
#endif
    // The child logged before it ended.
    EXPECT_EQ(logMessages(), std::vector<std::string>{"Launcher exit"});
}

}  // namespace

// What the launcher does with its browser's pages: what it sends them (progress, texts, the
// report's manifest pages), what their loads, commands and navigations do, and whose it obeys.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/ini_document.h"
#include "core/patch_progress.h"
#include "core/text.h"
#include "core/user_paths.h"
#include "net/endpoints.h"
#include "patch/patch_thread.h"
#include "tests/support/fake_browser.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "web/browser_host.h"
#include "web/page_messages.h"
#include "web/report_feed.h"

namespace {

namespace fs = std::filesystem;

template <typename Done>
bool waitFor(Done done) {
    for (int i = 0; i < 500 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

class Web : public testing::Test {
protected:
    TempDir dir;
    HttpServer server;
    FakeBrowser browser;
    std::optional<WorkingFolder> installation;
    std::size_t seen = 0;  // log lines already looked at

    void SetUp() override {
        useUserFolder(dir);
        clientToken.set("c0ffee");
        fs::create_directories(dir.path() / "install");
        installation.emplace(dir.path() / "install");
        overrideEndpoints(server.url(), server.url());
        IniDocument::setValue(clientSettingsPath.get(), "CLIENT", "Version", "1.4");
        PatchProgress.phase = Idle;
        lastClientSync = 0;
        currentUrl.clear();
        reportPage = 0;
    }
    // A detached run must not outlive the test's folder.
    void TearDown() override {
        waitFor([] { return !patchRunning; });
    }
    std::u16string page(const char* path) { return toWide(server.url(path)); }
    std::vector<std::string> newLines() {
        std::vector<std::string> log = logMessages();
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(seen));
        seen += log.size();
        return log;
    }
};

// The ready browser shows the patcher page; its load starts the timer and one run. A reload
// during the run restarts the timer but not the run; a load after it starts neither.
TEST_F(Web, PatcherPageStartsTimerAndOnePatchRunUntilComplete) {
    onBrowserReady(&browser.view);
    EXPECT_EQ(browser.view.navigations, std::vector<std::u16string>{page("/patcher")});
    server.script("/version.ini", {answer(200, "[CurrentVersion]\nv=1.4\n", Delivery::Pause)});
    browser.load(page("/patcher/"));
    waitFor([&] { return server.requests("/version.ini") > 0; });
    browser.load(page("/patcher/"));
    EXPECT_EQ(browser.window.timerStarts, 2);
    server.release();
    ASSERT_TRUE(waitFor([] { return !patchRunning && PatchProgress.phase == Complete; }));
    EXPECT_EQ(PatchProgress.overallProgress, 100) << "an up-to-date installation has nothing to do";
    browser.load(page("/patcher/"));
    EXPECT_EQ(browser.window.timerStarts, 2) << "a completed run starts neither timer nor run";
    EXPECT_EQ(server.requests("/version.ini"), 1) << "only the first load started a run";
}

TEST_F(Web, ClientPageSyncsAtMostOnceASecond) {
    const std::string settings = "/launcher_client/index.php?a=getgamesettings&token=c0ffee";
    const std::string account = "/launcher_client/index.php?a=getaccount&token=c0ffee";
    server.script(
        settings,
        {answer(200, R"({"windowmode":"true","autoconnect":"off",)"
                     R"("update_lanlist":"off","use4gbvram":"off","runinbackground":"true"})")});
    server.script(account, {answer(200, R"({"MPAccountName":"Pilot","MPAccountNameSig":"5f3a"})")});
    browser.load(page("/launcher_client/index.php"));
    browser.load(page("/launcher_client/index.php"));
    EXPECT_EQ(server.requests(settings), 1);
    EXPECT_EQ(server.requests(account), 1);
    EXPECT_EQ(IniDocument::getValue(clientSettingsPath.get(), "Config", "WindowMode"), "true");
    EXPECT_EQ(IniDocument::getValue(clientSettingsPath.get(), "MPID", "MPAccountName"), "Pilot");
    lastClientSync -= 1'000'000'000;
    browser.load(page("/launcher_client/index.php?token=c0ffee"));
    EXPECT_EQ(server.requests(settings), 1) << "only the page without a query syncs";
    browser.load(page("/launcher_client/index.php"));
    EXPECT_EQ(server.requests(settings), 2);
}

// A completed load without a source keeps the last URL: the report page is filled again.
TEST_F(Web, ReportPageGetsTheManifestAndOtherPagesDoNothing) {
    writeFile(hashesPath.get(), "a = 1\n");
    browser.load(page("/patcher/report.html"));
    browser.view.shownUrl.reset();
    writeFile(hashesPath.get(), "b = 2\n");
    onNavigationCompleted();
    browser.load(u"about:blank");
    browser.load(page("/patcher"));
    EXPECT_EQ(browser.window.timerStarts, 0);
    EXPECT_EQ(browser.view.posted,
              (std::vector<std::u16string>{u"[{\"id\":1, \"path\":\"a\", \"hash\":\"1\"}]",
                                           u"[{\"id\":1, \"path\":\"b\", \"hash\":\"2\"}]"}));
}

// Only the web service's pages stay in the launcher's window, where the player has no address
// bar; other web pages go to the desktop's browser and anything else nowhere. Frames of a page
// may show other sites. Look-alike hosts, the other port, https, file: and javascript: are the
// cases to watch.
enum class Asked { Page, Frame, Window };

struct Navigation {
    Asked asked;
    const char16_t* url;
    bool goesOn;         // the browser may go on (a new window never does)
    const char* action;  // what the log says before the URL; null for nothing
};

constexpr const char *opening = "Opening in the browser: ", *refused = "Refused to open ";

const Navigation navigations[] = {
    {Asked::Page, u"http://127.0.0.1:47811/patcher", true, nullptr},
    {Asked::Page, u"http://127.0.0.1:47811/launcher_client/index.php?token=c0ffee", true, nullptr},
    {Asked::Page, u"http://127.0.0.1:47810/forum/", false, opening},
    {Asked::Page, u"https://forum.example/t/1?a=b#c", false, opening},
    {Asked::Page, u"https://127.0.0.1:47811/patcher/", false, opening},
    {Asked::Page, u"http://127.0.0.1.evil:47811/patcher/", false, opening},
    {Asked::Page, u"file:///home/pilot/.ssh/id_ed25519", false, refused},
    {Asked::Page, u"javascript:alert(1)", false, refused},
    {Asked::Page, u"about:blank", false, refused},
    {Asked::Page, u"data:text/html,<b>x</b>", false, refused},
    {Asked::Page, u"mailto:pilot@example.org", false, refused},
    // The shell gets only what a browser would have escaped.
    {Asked::Page, u"https://forum.example/\" -new-window", false, refused},
    {Asked::Page, u"http:///patcher", false, refused},
    {Asked::Window, u"http://127.0.0.1:47811/patcher/report.html", false, opening},
    {Asked::Window, u"https://forum.example/", false, opening},
    {Asked::Window, u"javascript:void(0)", false, refused},
    {Asked::Window, u"file:///C:/Windows/win.ini", false, refused},
    {Asked::Frame, u"https://video.example/embed/1", true, nullptr},
    {Asked::Frame, u"http://127.0.0.1:47811/patcher/", true, nullptr},
    {Asked::Frame, u"about:srcdoc", true, nullptr},
    {Asked::Frame, u"data:text/html,<b>x</b>", true, nullptr},
    {Asked::Frame, u"blob:http://127.0.0.1:47811/5f0c", true, nullptr},
    {Asked::Frame, u"file:///etc/passwd", false, refused},
    {Asked::Frame, u"steam://run/1", false, refused},
};

std::vector<std::u16string> opened;

TEST_F(Web, OnlyTheWebServicesPagesStayInTheWindow) {
    overrideEndpoints("http://127.0.0.1:47810", "http://127.0.0.1:47811");
    browserOpener = [](const std::u16string& url) { opened.push_back(url); };
    for (const Navigation& row : navigations) {
        SCOPED_TRACE(toNarrow(row.url));
        opened.clear();
        bool goesOn = false;
        if (row.asked == Asked::Page) goesOn = onTopLevelNavigation(row.url);
        if (row.asked == Asked::Frame) goesOn = onFrameNavigation(row.url);
        if (row.asked == Asked::Window) onNewWindowRequested(row.url);
        EXPECT_EQ(goesOn, row.goesOn);
        const auto line =
            row.action ? std::vector{row.action + toNarrow(row.url)} : std::vector<std::string>{};
        EXPECT_EQ(newLines(), line);
        EXPECT_EQ(opened, row.action == opening ? std::vector<std::u16string>{row.url}
                                                : std::vector<std::u16string>{});
    }
    browserOpener = nullptr;
    EXPECT_TRUE(browser.view.navigations.empty()) << "the launcher's own page stays";
}

// Only documents of the web service's own origin command the launcher: the scheme, host and
// port of webServiceUrl, as browsers compare them. What any other posts is logged and ignored.
// Look-alike hosts, the other port, https for http and data:, about: and blob: documents are the
// foreign senders to watch.
struct Sender {
    const char* service;
    const char16_t* source;
    const char16_t* message;      // null: something that is not a string
    const char* from;             // the sender as logged; null when the message acts
    const char* shown = nullptr;  // the message as logged when not as sent
};

constexpr const char *local = "http://127.0.0.1:47811", *named = "https://Orv.Example",
                     *v6 = "http://[::1]:47811", *otherPort = "http://127.0.0.1:47810";

const Sender senders[] = {
    {local, u"http://127.0.0.1:47811/launcher_client/index.php", u"loadMore", nullptr},
    {local, u"HTTP://127.0.0.1:47811", u"loadMore", nullptr},
    {local, u"http://pilot@127.0.0.1:47811/", u"loadMore", nullptr},
    {local, u"http://127.0.0.1:47811/", nullptr, nullptr},
    {local, u"http://127.0.0.1:47810/elsewhere.html", u"RepairAstrovance", otherPort},
    {local, u"http://127.0.0.1:47810/", u"close", otherPort},
    {local, u"https://127.0.0.1:47811/patcher/", u"loadMore", "https://127.0.0.1:47811"},
    {local, u"http://127.0.0.1.evil:47811/patcher/", u"RepairAstrovance",
     "http://127.0.0.1.evil:47811"},
    {local, u"http://127.0.0.1:47811@evil/", u"close", "http://evil"},
    {local, u"http://127.0.0.1:47811.evil/", u"loadMore", "http://127.0.0.1:47811.evil/"},
    {local, u"http://localhost:47811/", u"loadMore", "http://localhost:47811"},
    {local, u"http://127.0.0.1/", u"loadMore", "http://127.0.0.1"},
    {local, u"about:blank", u"RepairAstrovance", "about:blank"},
    {local, u"data:text/html,<script>chrome.webview.postMessage('close')</script>", u"close",
     "data:text/html,<script>chrome.webview.po..."},
    {local, u"blob:http://127.0.0.1:47811/5f0c", u"loadMore", "blob:http://127.0.0.1:47811/5f0c"},
    {local, u"", u"loadMore", "an unknown page"},
    // The text cannot forge a line of the log, nor fill it.
    {local, u"http://127.0.0.1:47810/",
     u"close\r\n2025-05-17 12:03:56 - Repair Astrovance and then many more words than fit",
     otherPort, "close??2025-05-17 12:03:56 - Repair Astrovance and then many..."},
    {local, u"http://127.0.0.1:47810/", u"half \xDE80 pairs \xD83D", otherPort, "half ? pairs ?"},
    {local, u"http://127.0.0.1:47810/", nullptr, otherPort, "(not a string)"},
    {named, u"https://orv.example:443/launcher_client/index.php", u"loadMore", nullptr},
    {named, u"https://ORV.EXAMPLE/patcher/", u"loadMore", nullptr},
    {named, u"http://orv.example/patcher/", u"loadMore", "http://orv.example"},
    {named, u"https://orv.example:8443/", u"loadMore", "https://orv.example:8443"},
    {v6, u"http://[::1]:47811/patcher/", u"loadMore", nullptr},
    {v6, u"http://[::1]/patcher/", u"loadMore", "http://[::1]"},
};

TEST_F(Web, PageMessagesActOnlyWhenPostedByTheWebServicesOwnPages) {
    writeFile("Astrovance/EXE/Astrovance.exe", "game");
    for (const Sender& row : senders) {
        SCOPED_TRACE(row.service + std::string(" <- ") + toNarrow(row.source));
        overrideEndpoints("http://127.0.0.1:47810", row.service);
        reportPage = 0;
        browser.view.reloads = 0;
        onWebMessageReceived(
            row.source, row.message ? std::optional<std::u16string>(row.message) : std::nullopt);
        const int acted = !row.from && row.message ? 1 : 0;  // every acting row posts loadMore
        EXPECT_EQ(reportPage, acted);
        EXPECT_EQ(browser.view.reloads, acted);
        std::vector<std::string> line;
        if (row.from)
            line.push_back("Page message from " + std::string(row.from) +
                           " ignored: " + (row.shown ? row.shown : toNarrow(row.message)));
        EXPECT_EQ(newLines(), line);
    }
    EXPECT_TRUE(fs::exists("Astrovance/EXE/Astrovance.exe")) << "no repair came through";
    EXPECT_TRUE(browser.view.navigations.empty());
    EXPECT_EQ(browser.window.destroyed, 0);
}

TEST_F(Web, CommandsAreMatchedExactly) {
    for (const char16_t* word :
         {u"Close", u"close ", u" loadMore", u"LOADMORE", u"", u"repairastrovance"})
        onWebMessage(&browser.window, word);
    EXPECT_EQ(browser.view.reloads, 0);
    EXPECT_TRUE(browser.view.navigations.empty());
    EXPECT_EQ(browser.window.destroyed, 0);
    EXPECT_TRUE(logMessages().empty());
}

// The game data stays; a second repair, with no game folder left, is no error either.
TEST_F(Web, RepairResetsVersionProgressAndGameFolderThenShowsThePatcherPage) {
    writeFile("Astrovance/EXE/Astrovance.exe", "game");
    writeFile("Astrovance/EXE/sub/x.dll", "dll");
    writeFile("Astrovance/Data/keep.pak", "data");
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

// Without the fixture's server: the death test forks, and threads do not belong in that.
TEST(WebCommand, CloseDestroysTheWindowAndEndsWithStatusZero) {
    TempDir dir;
    useUserFolder(dir);
    FakeBrowser browser;
    EXPECT_EXIT(
        {
            onWebMessage(&browser.window, u"close");
            std::abort();  // never reached: close ends the process
        },
        testing::ExitedWithCode(0), "");
#ifndef _WIN32  // on Windows the child is a new process that logs into a folder of its own
    EXPECT_EQ(logMessages(), std::vector<std::string>{"Launcher exit"});
#endif
}

// A file name from a manifest must not break the page's JSON or smuggle in members. A byte of a
// file name that is no UTF-8 arrives as half a surrogate pair: it once made the JSON invalid.
TEST_F(Web, ProgressAndTextHaveTheExactShapeWithValuesEscaped) {
    postProgress(42, -3, u"Data\\a.pak (12 KB / 40 KB)");
    postText(u"ut1", u"STEP 1/2 - Scanning >ORV< Installation...");
    postProgress(0, 0, u"a\"b\\c\n\t\x01\", \"action\": \"x");
    postText(u"ut2", std::u16string(u"x") + char16_t(0xDCFF) + u"\U0001F680" + char16_t(0xD800));
    EXPECT_EQ(
        browser.view.posted,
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

// Quotes and control characters in a path cannot break the array; a blank line counts but
// yields no item.
TEST_F(Web, ReportItemsHaveTheExactShapeWithEscapedPaths) {
    writeFile(hashesPath.get(),
              "Astrovance\\EXE\\Astrovance.exe = 352441c2\nno equals sign\n\n"
              "  spaced  =  0 \nwe\"ird\tname = 1\n");
    sendReportPage();
    EXPECT_EQ(
        browser.view.posted,
        std::vector<std::u16string>{
            u"[{\"id\":1, \"path\":\"Astrovance\\\\EXE\\\\Astrovance.exe\", \"hash\":\"352441c2\"},"
            u"{\"id\":2, \"path\":\"no equals sign\", \"hash\":\"\"},"
            u"{\"id\":4, \"path\":\"spaced\", \"hash\":\"0\"},"
            u"{\"id\":5, \"path\":\"we\\\"ird\\tname\", \"hash\":\"1\"}]"});
}

// Pages of 500 lines; past the last line the feed starts over, also right after a full page.
struct FeedPage {
    int lines, page;  // of the manifest "fN = N" for N from 1; the page asked for
    int first, last;  // the lines sent
    int pageAfter;
};

const FeedPage feedPages[] = {
    {1200, 0, 1, 500, 0}, {1200, 1, 501, 1000, 1}, {1200, 2, 1001, 1200, 2},
    {1200, 3, 1, 500, 0}, {1000, 1, 501, 1000, 1}, {1000, 2, 1, 500, 0},
    {0, 3, 1, 0, 0},  // empty: an empty array
};

TEST_F(Web, ReportPagesThroughTheManifestAndWraps) {
    sendReportPage();
    EXPECT_TRUE(browser.view.posted.empty());
    EXPECT_EQ(logMessages(), std::vector<std::string>{"Error open Hashes.ini"});
    for (const FeedPage& row : feedPages) {
        SCOPED_TRACE(std::to_string(row.lines) + " lines, page " + std::to_string(row.page));
        std::string manifest, items;
        for (int i = 1; i <= row.lines; ++i) {
            const std::string n = std::to_string(i);
            manifest += "f" + n + " = " + n + "\n";
            if (i >= row.first && i <= row.last)
                items += std::string(i > row.first ? "," : "") + "{\"id\":" + n + ", \"path\":\"f" +
                         n + "\", \"hash\":\"" + n + "\"}";
        }
        writeFile(hashesPath.get(), manifest);
        reportPage = row.page;
        sendReportPage();
        EXPECT_EQ(browser.view.posted.back(), toWide("[" + items + "]"));
        EXPECT_EQ(reportPage, row.pageAfter);
    }
}

}  // namespace

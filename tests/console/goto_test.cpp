// Go to Homepage: the selected server's web page at its discovered address, and nothing
// for anything else.

#include "tests/support/UrlRecorder.h"
#include "servertree_fixture.h"

#include <QAction>

using namespace veltrane;
using namespace veltrane::console;
using veltrane::testing::Found;
using veltrane::testing::ServerTreeFixture;

namespace {

class GotoTest : public ServerTreeFixture { };

TEST_F(GotoTest, OpensTheSelectedServersPageAndNothingElse)
{
    // This outer recorder must still be empty at the end. Each case makes its own recorder later,
    // and that recorder takes every URL opened while it lives.
    platform::UrlRecorder shell;
    TMainFm& form = CreateQuietForm();
    Merge(form, { Found("ALPHA", "10.1.0.20", 0x20), Found("REMOTE", "10.2.0.30", 0x30) });
    QTreeWidgetItem* manual = AddManualServer(form, "192.0.2.7", -1);
    QTreeWidgetItem* device = AddDevice(NodeNamed(form, "ALPHA"), "PRINTER - Maker - Model");
    // This node's Ip text gets a path, a quote and shell words, and its Address is set to zero.
    // The case below expects no URL, so the page comes from the numeric address, never from this
    // text.
    QTreeWidgetItem* forged = AddManualServer(form, "192.0.2.8");
    ServerOf(forged)->Ip = "10.1.0.20/x\" && reboot";
    ServerOf(forged)->Address = 0;

    const struct {
        const char* name;
        QTreeWidgetItem* node;
        std::vector<std::string> urls;
    } cases[] = {
        { "server on this subnet", NodeNamed(form, "ALPHA"), { "http://10.1.0.20/" } },
        { "server on another subnet", NodeNamed(form, "REMOTE"), { "http://10.2.0.30/" } },
        { "offline server added by hand", manual, { "http://192.0.2.7/" } },
        { "device node", device, {} },
        { "nothing selected", nullptr, {} },
        { "server without an address: its text never reaches the URL", forged, {} },
    };
    for (const auto& c : cases) {
        platform::UrlRecorder recorder;
        // Both the selection and the current item are cleared, so no node from the previous case
        // is still selected, above all in the nothing-selected case.
        form.UDSTreeView->clearSelection();
        form.UDSTreeView->setCurrentItem(nullptr);
        if (c.node != nullptr)
            Select(form, c.node);
        form.Action_GotoExecute();
        // An empty expected list means Go to must open no URL at all, not even a partial one.
        EXPECT_EQ(recorder.Urls(), c.urls) << c.name;
    }
    EXPECT_TRUE(shell.Urls().empty());
}

TEST_F(GotoTest, ButtonAndMenuItemRunTheAction)
{
    platform::UrlRecorder shell;
    TMainFm& form = CreateQuietForm();
    Merge(form, { Found("ALPHA", "10.1.0.20", 0x20) });
    Select(form, form.UDSTreeView->topLevelItem(0));
    // Applying the selection is what enables the homepage button, so the button is not clicked
    // until after this call.
    form.Action_UDSClickExecute();
    ASSERT_TRUE(form.SBtn_HPage->isEnabled());
    form.SBtn_HPage->click();
    form.MItem_Goto->trigger();
    // The button and the menu item each open the page once, so the same URL is recorded twice, in
    // the order they ran.
    EXPECT_EQ(shell.Urls(), (std::vector<std::string> { "http://10.1.0.20/", "http://10.1.0.20/" }));
}

TEST(ShellTest, WithoutAnOpenerNothingOpens)
{
    // SetUrlOpener returns the opener it replaces. EXPECT does not stop the test on failure, so
    // the old opener is always put back for the tests that follow.
    const platform::UrlOpener previous = platform::SetUrlOpener({});
    EXPECT_FALSE(platform::HasUrlOpener());
    EXPECT_FALSE(platform::OpenUrl("http://10.1.0.20/"));
    platform::SetUrlOpener(previous);
}

} // namespace

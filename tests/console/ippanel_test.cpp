// The address entry control: what typing does to the four octet boxes, where the caret
// goes, when the panel's click fires and what bEnterPressed says afterwards; the dotted
// text in and out; and the undo behaviour of the range check.

#include "console/Ippanel.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace veltrane::testing {
namespace {

    using veltrane::console::TIPPanel;

    // One user input: a run of typed characters, or one key with modifiers. Each goes to
    // whatever widget has the focus at that moment, as a user's keys would.
    struct Input {
        // Each character of a non-empty run is sent as its own key click, and key and mods are
        // then ignored; only an empty run makes Send use key and mods.
        std::string typed;
        // Read only when typed is empty; Key_unknown is just the default for inputs built by Type.
        Qt::Key key = Qt::Key_unknown;
        Qt::KeyboardModifiers mods = Qt::NoModifier;
    };

    // Leaves key at Key_unknown and mods empty, so Send takes the per-character path.
    Input Type(std::string text)
    {
        return Input { std::move(text) };
    }
    // Leaving typed empty is what makes Send deliver this single key, e.g. Press(Qt::Key_Period,
    // Qt::KeypadModifier) is the keypad decimal point, which the cases treat differently from the
    // plain full stop.
    Input Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        return Input { {}, key, mods };
    }

    // A caret position is never negative, so -1 can safely mean "select the box's whole text" in
    // KeyCase::cursor.
    constexpr int SelectAll = -1;

    using Boxes = std::array<const char*, 4>;

    // The fields are filled by aggregate initialisation in this order, so the tables read name,
    // initial, focus, cursor, enterBefore, input, expected boxes, expectedFocus, expectedClicks,
    // expectedEnter, then the optional caret and selection. E.g. the trailing 1, 1, false, 1 of
    // "ZeroInEmptyFirstBoxBecomesOne" means focus on box 1, one click, flag clear, caret at 1.
    struct KeyCase {
        const char* name;
        Boxes initial;
        int focus; // box 1..4 that has the caret before the input
        int cursor; // caret position in that box, or SelectAll
        // Written straight into bEnterPressed before the input, so a case can show that a later
        // key clears the flag.
        bool enterBefore;
        std::vector<Input> input;
        Boxes expected;
        int expectedFocus;
        // Counted from zero after the set-up, so only the case's own keys count; "256" typed into
        // one box gives 3, one per key.
        int expectedClicks;
        bool expectedEnter;
        // When set, the box must also have no selection, so a caret check cannot pass with the
        // text still selected.
        std::optional<int> expectedCursor = std::nullopt;
        // Used where focus moves on to a box whose whole text is selected, so that the next digits
        // type over it.
        const char* expectedSelection = nullptr;
    };

    // GoogleTest calls this to print a parameter in failure messages and test listings; printing
    // just the name avoids dumping the whole struct.
    void PrintTo(const KeyCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    // A shown, active window holding one panel and a plain edit that can take the focus
    // away from it.
    class PanelWindow {
    public:
        // The layout, panel and edit are all children of window, so destroying window destroys
        // them; the lambda captures this and counts every clicked signal of the panel.
        PanelWindow()
        {
            auto* layout = new QVBoxLayout(&window);
            panel = new TIPPanel(&window);
            panel->setObjectName(QStringLiteral("ServerIPPanel"));
            other = new QLineEdit(&window);
            other->setObjectName(QStringLiteral("Other"));
            layout->addWidget(panel);
            layout->addWidget(other);
            QObject::connect(panel, &TIPPanel::clicked, [this] { ++clicks; });
        }

        // Callers assert on the result because the key clicks go to QApplication::focusWidget(),
        // which is only set while the window is active.
        bool Show()
        {
            window.show();
            window.activateWindow();
            return QTest::qWaitForWindowActive(&window);
        }

        QLineEdit* Box(int index) const
        {
            // Finds a box by its object name FMemo1..FMemo4; any other index finds no child and
            // gives nullptr.
            return panel->findChild<QLineEdit*>(QStringLiteral("FMemo%1").arg(index));
        }

        // 1..4 for the box that has the focus, 0 for anything else.
        int FocusedBox() const
        {
            for (int i = 1; i <= 4; ++i) {
                if (QApplication::focusWidget() == Box(i))
                    return i;
            }
            // Zero also covers focus on the plain edit or on nothing at all.
            return 0;
        }

        // The focus widget is read afresh for every character, so when three digits move the focus
        // on, the following characters land in the next box, as in "1921".
        void Send(const Input& input)
        {
            // An empty run marks an input built by Press.
            if (input.typed.empty()) {
                QTest::keyClick(QApplication::focusWidget(), input.key, input.mods);
                return;
            }
            // The char overload lets QTest derive the key from the character.
            for (char c : input.typed)
                QTest::keyClick(QApplication::focusWidget(), c);
        }

        // Owns the panel and the edit through Qt parenthood; the raw pointers below are not
        // owners.
        QWidget window;
        TIPPanel* panel = nullptr;
        QLineEdit* other = nullptr;
        // Raised only by the lambda connected in the constructor; tests reset it to start
        // counting.
        int clicks = 0;
    };

    // Parametrised over kKeyCases; each case builds its own PanelWindow, so no state carries over
    // between cases.
    class IPPanelKeys : public ::testing::TestWithParam<KeyCase> { };

    // Sets the boxes, focus, caret and Enter flag from the case, sends its inputs, then checks all
    // four texts, the focused box, the click count, the flag and, where given, the caret or
    // selection.
    TEST_P(IPPanelKeys, Typing)
    {
        const KeyCase& c = GetParam();
        PanelWindow w;
        ASSERT_TRUE(w.Show());
        for (int i = 1; i <= 4; ++i)
            w.Box(i)->setText(QString::fromLatin1(c.initial[i - 1]));
        QLineEdit* start = w.Box(c.focus);
        start->setFocus();
        // The caret is placed only after setFocus, so that it is the state the first key sees.
        if (c.cursor == SelectAll)
            start->selectAll();
        else
            start->setCursorPosition(c.cursor);
        w.panel->bEnterPressed = c.enterBefore;
        w.clicks = 0;
        // Without the focus on the expected box the keys would go to another widget and every
        // later check would be meaningless.
        ASSERT_EQ(w.FocusedBox(), c.focus);

        for (const Input& input : c.input) {
            // A null focus widget would mean the key has no target, so the case stops here
            // instead.
            ASSERT_NE(QApplication::focusWidget(), nullptr);
            w.Send(input);
        }

        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(w.panel->GetMemoText(i).toStdString(), c.expected[i - 1]) << "box " << i;
        EXPECT_EQ(w.FocusedBox(), c.expectedFocus);
        EXPECT_EQ(w.clicks, c.expectedClicks);
        EXPECT_EQ(w.panel->bEnterPressed, c.expectedEnter);
        // expectedFocus is always 1..4 in the table; a failed focus move would still leave this
        // box to inspect.
        QLineEdit* focused = w.Box(c.expectedFocus);
        ASSERT_NE(focused, nullptr);
        // Caret and selection are checked only on the box that ends up focused.
        if (c.expectedCursor) {
            EXPECT_EQ(focused->cursorPosition(), *c.expectedCursor);
            EXPECT_FALSE(focused->hasSelectedText());
        }
        if (c.expectedSelection) {
            EXPECT_EQ(focused->selectedText().toStdString(), c.expectedSelection);
        }
    }

    // Worked examples: "256" in box 1 clamps to "255" and the focus stays, whereas "192" moves on
    // to box 2. In "WholeAddressWithKeypadDecimals" the five clicks come from the five digit keys;
    // the three keypad decimals that move on fire none, matching
    // "KeypadDecimalMovesOnFromNonEmptyBox" with zero clicks. "WholeAddressByThreeDigitOctets"
    // sends twelve keys, gets twelve clicks and ends on box 4 with the caret at 3.
    const KeyCase kKeyCases[] = {
        // The range check of typed digits.
        { "ZeroInEmptyFirstBoxBecomesOne", { "", "", "", "" }, 1, 0, false, { Type("0") },
            { "1", "", "", "" }, 1, 1, false, 1 },
        { "ZeroInEmptySecondBoxStaysZero", { "", "", "", "" }, 2, 0, false, { Type("0") },
            { "", "0", "", "" }, 2, 1, false, 1 },
        { "TwoFiveSixClampsTo255AndCaretStays", { "", "", "", "" }, 1, 0, false, { Type("256") },
            { "255", "", "", "" }, 1, 3, false, 3 },
        { "OutOfRangeInLastBoxClampsAndCaretStays", { "", "", "", "" }, 4, 0, false, { Type("300") },
            { "", "", "", "255" }, 4, 3, false, 3 },
        { "DigitTypedInFrontThatOverflowsClampsTo255", { "25", "", "", "" }, 1, 0, false, { Type("9") },
            { "255", "", "", "" }, 1, 1, false, 3 },
        { "LeadingZerosAreDropped", { "", "", "", "" }, 2, 0, false, { Type("007") }, { "", "7", "", "" }, 2,
            3, false, 1 },

        // Three digits move on to the next box, which is then typed over.
        { "ThreeDigitsMoveToNextBoxWithItsTextSelected", { "", "168", "", "" }, 1, 0, false, { Type("192") },
            { "192", "168", "", "" }, 2, 3, false, std::nullopt, "168" },
        { "FourthDigitReplacesTheNextBoxesText", { "", "168", "", "" }, 1, 0, false, { Type("1921") },
            { "192", "1", "", "" }, 2, 4, false, 1 },
        { "ThreeDigitsInLastBoxStayThere", { "", "", "", "" }, 4, 0, false, { Type("254") },
            { "", "", "", "254" }, 4, 3, false, 3 },

        // Characters other than digits and Backspace are swallowed but still fire the click.
        { "FullStopIsSwallowed", { "12", "", "", "" }, 1, 2, false, { Press(Qt::Key_Period) },
            { "12", "", "", "" }, 1, 1, false, 2 },
        { "LetterIsSwallowedAndClearsEnterFlag", { "12", "", "", "" }, 1, 2, true, { Type("a") },
            { "12", "", "", "" }, 1, 1, false, 2 },
        { "SpaceIsSwallowed", { "12", "", "", "" }, 1, 1, false, { Press(Qt::Key_Space) },
            { "12", "", "", "" }, 1, 1, false, 1 },

        // The keypad decimal point.
        { "KeypadDecimalMovesOnFromNonEmptyBox", { "12", "34", "", "" }, 1, 2, false,
            { Press(Qt::Key_Period, Qt::KeypadModifier) }, { "12", "34", "", "" }, 2, 0, false, std::nullopt,
            "34" },
        { "KeypadDecimalMovesOnFromMiddleOfText", { "12", "34", "", "" }, 1, 1, false,
            { Press(Qt::Key_Period, Qt::KeypadModifier) }, { "12", "34", "", "" }, 2, 0, false, std::nullopt,
            "34" },
        { "KeypadCommaIsTheSameKey", { "12", "34", "", "" }, 1, 2, false,
            { Press(Qt::Key_Comma, Qt::KeypadModifier) }, { "12", "34", "", "" }, 2, 0, false, std::nullopt,
            "34" },
        { "KeypadDecimalInEmptyBoxStaysAndClicks", { "", "34", "", "" }, 1, 0, false,
            { Press(Qt::Key_Period, Qt::KeypadModifier) }, { "", "34", "", "" }, 1, 1, false, 0 },
        { "KeypadDecimalWithSelectionStaysAndKeepsText", { "12", "34", "", "" }, 1, SelectAll, false,
            { Press(Qt::Key_Period, Qt::KeypadModifier) }, { "12", "34", "", "" }, 1, 1, false, std::nullopt,
            "12" },
        { "KeypadDecimalInLastBoxDoesNothing", { "", "", "", "5" }, 4, 1, false,
            { Press(Qt::Key_Period, Qt::KeypadModifier) }, { "", "", "", "5" }, 4, 0, false, 1 },

        // Arrows; Up and Down act as Left and Right.
        { "RightAtEndMovesToNextBoxWithoutClick", { "12", "34", "", "" }, 1, 2, false,
            { Press(Qt::Key_Right) }, { "12", "34", "", "" }, 2, 0, false, std::nullopt, "34" },
        { "RightInsideTextMovesCaretAndClicks", { "12", "34", "", "" }, 1, 1, false, { Press(Qt::Key_Right) },
            { "12", "34", "", "" }, 1, 1, false, 2 },
        { "RightAtEndOfLastBoxDoesNothing", { "", "", "", "5" }, 4, 1, false, { Press(Qt::Key_Right) },
            { "", "", "", "5" }, 4, 0, false, 1 },
        { "DownAtEndActsAsRight", { "12", "34", "", "" }, 1, 2, false, { Press(Qt::Key_Down) },
            { "12", "34", "", "" }, 2, 0, false, std::nullopt, "34" },
        { "DownInsideTextMovesCaretRight", { "12", "34", "", "" }, 1, 1, false, { Press(Qt::Key_Down) },
            { "12", "34", "", "" }, 1, 1, false, 2 },
        { "LeftAtStartMovesToEndOfPreviousBox", { "12", "34", "56", "" }, 3, 0, false,
            { Press(Qt::Key_Left) }, { "12", "34", "56", "" }, 2, 0, false, 2 },
        { "LeftAtStartOfFirstBoxDoesNothing", { "12", "", "", "" }, 1, 0, false, { Press(Qt::Key_Left) },
            { "12", "", "", "" }, 1, 0, false, 0 },
        { "UpAtStartActsAsLeft", { "12", "34", "", "" }, 2, 0, false, { Press(Qt::Key_Up) },
            { "12", "34", "", "" }, 1, 0, false, 2 },
        { "UpInsideTextMovesCaretLeft", { "12", "34", "", "" }, 2, 2, false, { Press(Qt::Key_Up) },
            { "12", "34", "", "" }, 2, 1, false, 1 },

        // Backspace and Delete.
        { "BackspaceAtStartOfThirdBoxMovesToEndOfSecondAndClicks", { "12", "34", "56", "" }, 3, 0, true,
            { Press(Qt::Key_Backspace) }, { "12", "34", "56", "" }, 2, 1, false, 2 },
        { "BackspaceAtStartOfFirstBoxOnlyClicks", { "12", "", "", "" }, 1, 0, false,
            { Press(Qt::Key_Backspace) }, { "12", "", "", "" }, 1, 1, false, 0 },
        { "BackspaceInsideTextDeletes", { "", "34", "", "" }, 2, 2, false, { Press(Qt::Key_Backspace) },
            { "", "3", "", "" }, 2, 1, false, 1 },
        { "BackspaceEmptyingBoxLeavesItEmpty", { "", "3", "", "" }, 2, 1, false, { Press(Qt::Key_Backspace) },
            { "", "", "", "" }, 2, 1, false, 0 },
        { "DeleteRemovesCharacterAfterCaret", { "", "34", "", "" }, 2, 0, false, { Press(Qt::Key_Delete) },
            { "", "4", "", "" }, 2, 1, false, 0 },
        { "DeletingLeadingDigitDropsNewLeadingZero", { "", "105", "", "" }, 2, 0, false,
            { Press(Qt::Key_Delete) }, { "", "5", "", "" }, 2, 1, false, 1 },
        { "DeletingFirstBoxDownToZeroGivesOne", { "10", "", "", "" }, 1, 0, false, { Press(Qt::Key_Delete) },
            { "1", "", "", "" }, 1, 1, false, 1 },

        // Enter.
        { "EnterSetsFlagAndClicks", { "12", "34", "", "" }, 2, 2, false, { Press(Qt::Key_Return) },
            { "12", "34", "", "" }, 2, 1, true, 2 },
        { "KeypadEnterSetsFlagAndClicks", { "12", "34", "", "" }, 2, 2, false,
            { Press(Qt::Key_Enter, Qt::KeypadModifier) }, { "12", "34", "", "" }, 2, 1, true, 2 },
        { "KeyAfterEnterClearsFlag", { "12", "", "", "" }, 1, 2, false,
            { Press(Qt::Key_Return), Press(Qt::Key_Left) }, { "12", "", "", "" }, 1, 2, false, 1 },

        // A whole address typed the way users do.
        { "WholeAddressWithKeypadDecimals", { "", "", "", "" }, 1, 0, false,
            { Type("10"), Press(Qt::Key_Period, Qt::KeypadModifier), Type("0"),
                Press(Qt::Key_Period, Qt::KeypadModifier), Type("0"),
                Press(Qt::Key_Period, Qt::KeypadModifier), Type("1") },
            { "10", "0", "0", "1" }, 4, 5, false, 1 },
        { "WholeAddressByThreeDigitOctets", { "", "", "", "" }, 1, 0, false, { Type("192168100200") },
            { "192", "168", "100", "200" }, 4, 12, false, 3 },
    };

    // The generated test names come from the case names, so each name must be unique and use only
    // letters, digits or underscores.
    INSTANTIATE_TEST_SUITE_P(IPPanel, IPPanelKeys, ::testing::ValuesIn(kKeyCases),
        [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

    // Text set from code runs the same change handling as typing.
    struct SetCase {
        // Used only to tell failures apart, since these cases run in one loop.
        const char* name;
        const char* text;
        Boxes expected;
        const char* expectedAddress;
    };

    // The boxes start empty, but the address still reads as the defaults.
    TEST(IPPanelText, NewPanelReadsAsOneZeroZeroZero)
    {
        TIPPanel panel;
        EXPECT_EQ(panel.GetIPStr(), "1.0.0.0");
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(panel.GetMemoText(i), "");
        EXPECT_FALSE(panel.bEnterPressed);
    }

    TEST(IPPanelText, SetIPStrPutsPartsThroughTheChangeHandling)
    {
        const SetCase cases[] = {
            { "LeadingZerosDropped", "192.168.001.010", { "192", "168", "1", "10" }, "192.168.1.10" },
            { "TooFewDotsChangesNothing", "10.0.0", { "1", "2", "3", "4" }, "1.2.3.4" },
            { "TooManyDotsChangesNothing", "1.2.3.4.5", { "1", "2", "3", "4" }, "1.2.3.4" },
            { "NoDotsChangesNothing", "1234", { "1", "2", "3", "4" }, "1.2.3.4" },
            { "EmptyTextEmptiesAllBoxes", "", { "", "", "", "" }, "1.0.0.0" },
            { "ThreeDotsAloneEmptyAllBoxes", "...", { "", "", "", "" }, "1.0.0.0" },
            { "ZeroFirstOctetRaisedToOne", "0.0.0.0", { "1", "0", "0", "0" }, "1.0.0.0" },
            { "NegativeOctetsRaisedToLowerBound", "-5.-1.0.0", { "1", "0", "0", "0" }, "1.0.0.0" },
            { "OctetsAbove255Clamped", "256.300.999.1000", { "255", "255", "255", "255" },
                "255.255.255.255" },
            { "PartsLongerThanTypingLimitStillConverted", "0001.0002.00003.0000004", { "1", "2", "3", "4" },
                "1.2.3.4" },
            { "EmptyPartsReadAsDefaults", "..5.", { "", "", "5", "" }, "1.0.5.0" },
        };
        for (const SetCase& c : cases) {
            // A fresh panel per case keeps one case's text from leaking into the next.
            TIPPanel panel;
            // Priming with a known address is what lets the "ChangesNothing" cases see that
            // nothing was changed.
            panel.SetIPStr(QStringLiteral("1.2.3.4"));
            panel.SetIPStr(QString::fromLatin1(c.text));
            for (int i = 1; i <= 4; ++i)
                EXPECT_EQ(panel.GetMemoText(i).toStdString(), c.expected[i - 1]) << c.name << " box " << i;
            EXPECT_EQ(panel.GetIPStr().toStdString(), c.expectedAddress) << c.name;
        }
    }

    // QObject::setProperty returns true only for a declared property; for an unknown name it would
    // add a dynamic property and return false.
    TEST(IPPanelText, IPStrPropertyReadsAndWritesTheAddress)
    {
        TIPPanel panel;
        EXPECT_TRUE(panel.setProperty("IPStr", QStringLiteral("10.1.2.3")));
        EXPECT_EQ(panel.property("IPStr").toString(), "10.1.2.3");
        panel.bEnterPressed = true;
        EXPECT_TRUE(panel.property("bEnterPressed").toBool());
    }

    // Out-of-range indexes, including negative ones and 5, read as empty text.
    TEST(IPPanelText, GetMemoTextOutsideOneToFourIsEmpty)
    {
        TIPPanel panel;
        panel.SetIPStr(QStringLiteral("11.22.33.44"));
        const struct {
            int index;
            const char* text;
        } cases[] = { { -1, "" }, { 0, "" }, { 1, "11" }, { 2, "22" }, { 3, "33" }, { 4, "44" }, { 5, "" } };
        for (const auto& c : cases)
            EXPECT_EQ(panel.GetMemoText(c.index).toStdString(), c.text) << c.index;
    }

    // The range check undoes the offending edit and leaves nothing to undo; text pasted
    // into a box (QLineEdit::insert, as the context menu's Paste does) is checked too.
    TEST(IPPanelUndo, OffendingEditIsUndoneAndUndoBufferEmptied)
    {
        // E.g. "PastedNumberOverflowingClampsTo255": "9" with "99" appended would read 999, which
        // the check clamps to "255".
        const struct {
            const char* name;
            int box;
            const char* before;
            const char* pasted;
            const char* after;
        } cases[] = {
            { "LetterAppendedIsUndone", 2, "12", "a", "12" },
            { "DotInsideIsUndone", 2, "", "1.2", "" },
            { "TrailingDotIsRemoved", 2, "", "12.", "12" },
            { "LoneDotIsRemoved", 3, "7", ".", "7" },
            { "PastedZeroInFirstBoxRaisedToOne", 1, "", "0", "1" },
            { "PastedNumberOverflowingClampsTo255", 3, "9", "99", "255" },
            { "PastedNegativeNumberFallsToLowerBound", 2, "", "-9", "0" },
        };
        for (const auto& c : cases) {
            // A new window per case, so every paste starts from a known text and an empty undo
            // history.
            PanelWindow w;
            ASSERT_TRUE(w.Show());
            QLineEdit* box = w.Box(c.box);
            box->setText(QString::fromLatin1(c.before));
            box->setFocus();
            // end(false) moves the caret to the end without selecting, so insert appends instead
            // of replacing.
            box->end(false);
            box->insert(QString::fromLatin1(c.pasted));
            EXPECT_EQ(box->text().toStdString(), c.after) << c.name;
            // Both stacks must be empty, so neither the user nor the context menu can bring the
            // offending text back.
            EXPECT_FALSE(box->isUndoAvailable()) << c.name;
            EXPECT_FALSE(box->isRedoAvailable()) << c.name;
            // A further undo must be a no-op; the text stays as the range check left it.
            box->undo();
            EXPECT_EQ(box->text().toStdString(), c.after) << c.name << " after a further undo";
        }
    }

    // The history is emptied after every accepted digit as well, not only after a rejected edit.
    TEST(IPPanelUndo, TypedDigitLeavesNothingToUndo)
    {
        PanelWindow w;
        ASSERT_TRUE(w.Show());
        w.Box(2)->setFocus();
        QTest::keyClick(w.Box(2), '4');
        EXPECT_EQ(w.Box(2)->text(), "4");
        EXPECT_FALSE(w.Box(2)->isUndoAvailable());
        // Emptying the undo history must not move the caret: the next digit goes where
        // the caret was, not to the end.
        w.Box(2)->setCursorPosition(0);
        // With the caret at 0 before "4", this gives "14" with the caret at 1; if the caret had
        // jumped to the end, the next key would make "142" instead of "124".
        QTest::keyClick(w.Box(2), '1');
        EXPECT_EQ(w.Box(2)->cursorPosition(), 1);
        QTest::keyClick(w.Box(2), '2');
        EXPECT_EQ(w.Box(2)->text(), "124");
        // The same for text dropped in by the program's or the context menu's Paste.
        w.Box(3)->setText(QStringLiteral("4"));
        w.Box(3)->setFocus();
        w.Box(3)->setCursorPosition(0);
        // Inserting at 0 before "4" gives "14"; the caret must end right after the inserted digit.
        w.Box(3)->insert(QStringLiteral("1"));
        EXPECT_EQ(w.Box(3)->cursorPosition(), 1);
    }

    TEST(IPPanelKeysExtra, ControlShortcutsTypeNothing)
    {
        PanelWindow w;
        ASSERT_TRUE(w.Show());
        // A digit is put on the clipboard so that a paste would show as a changed text.
        QApplication::clipboard()->setText(QStringLiteral("9"));
        w.Box(2)->setText(QStringLiteral("12"));
        w.Box(2)->setFocus();
        w.Box(2)->end(false);
        // Counting starts here, so only the shortcut's own key events are counted.
        w.clicks = 0;
        QTest::keyClick(w.Box(2), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(w.Box(2)->text(), "12");
        // The Control key's own press is a key too, so there are two clicks.
        EXPECT_EQ(w.clicks, 2);
    }

    TEST(IPPanelKeysExtra, ClickFiresBeforeTheKeyReachesTheBox)
    {
        // The owner's check on each click sees the text as it was before the key.
        PanelWindow w;
        ASSERT_TRUE(w.Show());
        QStringList seen;
        QObject::connect(w.panel, &TIPPanel::clicked, [&] { seen << w.panel->GetIPStr(); });
        w.Box(1)->setFocus();
        QTest::keyClicks(w.Box(1), "10");
        EXPECT_EQ(seen, QStringList({ "1.0.0.0", "1.0.0.0" }));
        EXPECT_EQ(w.panel->GetIPStr(), "10.0.0.0");
    }

    TEST(IPPanelKeysExtra, EnterInABoxDoesNotAlsoPressTheDialogsDefaultButton)
    {
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* panel = new TIPPanel(&dialog);
        auto* plain = new QLineEdit(&dialog);
        auto* add = new QPushButton(QStringLiteral("Add"), &dialog);
        // A default button in a QDialog is pressed on Return from an edit that leaves the key
        // unhandled; the plain edit below shows that path is live.
        add->setDefault(true);
        layout->addWidget(panel);
        layout->addWidget(plain);
        layout->addWidget(add);
        // Counts every press of the default button, from either edit.
        QSignalSpy pressed(add, &QPushButton::clicked);
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));

        // Memo1 is a public member of the panel, so the box is reached without a name lookup.
        panel->Memo1->setFocus();
        QTest::keyClick(panel->Memo1, Qt::Key_Return);
        EXPECT_TRUE(panel->bEnterPressed);
        EXPECT_EQ(pressed.count(), 0);
        EXPECT_TRUE(dialog.isVisible());

        // The same Enter in a plain edit does reach the default button.
        plain->setFocus();
        QTest::keyClick(plain, Qt::Key_Return);
        EXPECT_EQ(pressed.count(), 1);
    }

    // Focus moves of the change handling happen only while the panel is on screen and the
    // box can take the focus; otherwise only the text changes.
    TEST(IPPanelFocus, SetIPStrOnShownPanelMovesFocusAsTypingWould)
    {
        PanelWindow w;
        ASSERT_TRUE(w.Show());
        // Focus is put elsewhere first, so any focus on a box afterwards can only come from the
        // change handling.
        w.other->setFocus();
        w.panel->SetIPStr(QStringLiteral("192.168.001.010"));
        EXPECT_EQ(w.panel->GetIPStr(), "192.168.1.10");
        // 192 moves on to box 2, 168 to box 3; "001" becomes "1" and stays.
        EXPECT_EQ(w.FocusedBox(), 3);
    }

    TEST(IPPanelFocus, HiddenOrDisabledPanelChangesTextButNotFocus)
    {
        const struct {
            const char* name;
            bool hide;
            bool disable;
        } cases[] = { { "Hidden", true, false }, { "Disabled", false, true } };
        for (const auto& c : cases) {
            PanelWindow w;
            ASSERT_TRUE(w.Show());
            w.other->setFocus();
            if (c.hide)
                w.panel->hide();
            if (c.disable)
                w.panel->SetEnabled(false);
            // "300" is still clamped to 255, showing that the range check runs even when focus is
            // not moved.
            w.panel->SetIPStr(QStringLiteral("192.168.0.300"));
            EXPECT_EQ(w.panel->GetIPStr(), "192.168.0.255") << c.name;
            // Setting "0" from code still raises the first box to "1".
            w.panel->Memo1->setText(QStringLiteral("0"));
            EXPECT_EQ(w.panel->GetMemoText(1), "1") << c.name;
            EXPECT_EQ(QApplication::focusWidget(), w.other) << c.name;
        }
    }

    TEST(IPPanelFocus, PanelNeverShownTakesTextWithoutFocus)
    {
        // Never shown, so the panel has no active window and no box can take the focus.
        TIPPanel panel;
        panel.SetIPStr(QStringLiteral("192.168.001.010"));
        EXPECT_EQ(panel.GetIPStr(), "192.168.1.10");
        EXPECT_FALSE(panel.Memo2->hasFocus());
        EXPECT_FALSE(panel.Memo3->hasFocus());
    }

    TEST(IPPanelLayout, PanelAndChildrenAsDesigned)
    {
        TIPPanel panel;
        // The fixed size is also the size hint, so layouts give the panel exactly this size.
        EXPECT_EQ(panel.size(), QSize(137, 25));
        EXPECT_EQ(panel.sizeHint(), QSize(137, 25));
        EXPECT_EQ(panel.frameShape(), QFrame::Box);
        EXPECT_EQ(panel.palette().color(QPalette::Window), QColor(Qt::white));
        EXPECT_TRUE(panel.focusPolicy() & Qt::TabFocus);

        const QLineEdit* memos[] = { panel.Memo1, panel.Memo2, panel.Memo3, panel.Memo4 };
        // Boxes start every 32 pixels and are 21 wide; each dot label sits in the gap, e.g. box 1
        // covers x 8..28 and the first dot x 32..34.
        const int lefts[] = { 8, 40, 72, 104 };
        for (int i = 0; i < 4; ++i) {
            const QLineEdit* box = memos[i];
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->objectName(), QStringLiteral("FMemo%1").arg(i + 1));
            EXPECT_EQ(box->parentWidget(), &panel);
            EXPECT_EQ(box->geometry(), QRect(lefts[i], 4, 21, 17)) << i;
            EXPECT_FALSE(box->hasFrame());
            EXPECT_EQ(box->maxLength(), 3);
            EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            EXPECT_TRUE(box->focusPolicy() & Qt::TabFocus);
            EXPECT_TRUE(box->text().isEmpty());
        }
        // Labels are checked in the order findChildren returns them, which lines up with the left
        // positions below.
        const QList<QLabel*> labels = panel.findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 3);
        const int labelLefts[] = { 32, 64, 96 };
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(labels[i]->text(), ".");
            EXPECT_EQ(labels[i]->geometry(), QRect(labelLefts[i], 8, 3, 13)) << i;
        }
    }

    TEST(IPPanelLayout, TabVisitsTheBoxesInOrder)
    {
        PanelWindow w;
        ASSERT_TRUE(w.Show());
        w.Box(1)->setFocus();
        for (int next = 2; next <= 4; ++next) {
            // Tab is sent to whichever widget has the focus, so each press starts from where the
            // previous one moved.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(w.FocusedBox(), next);
        }
    }

    TEST(IPPanelLayout, SetEnabledDisablesOnlyTheBoxes)
    {
        TIPPanel panel;
        panel.SetEnabled(false);
        // The panel itself stays enabled while the boxes are not.
        EXPECT_TRUE(panel.isEnabled());
        for (const QLineEdit* box : { panel.Memo1, panel.Memo2, panel.Memo3, panel.Memo4 })
            EXPECT_FALSE(box->isEnabled());
        panel.SetEnabled(true);
        for (const QLineEdit* box : { panel.Memo1, panel.Memo2, panel.Memo3, panel.Memo4 })
            EXPECT_TRUE(box->isEnabled());
    }

    TEST(IPPanelLayout, MouseClickOnPanelFiresClickButNotOnADotLabel)
    {
        PanelWindow w;
        ASSERT_TRUE(w.Show());
        // x 3 is left of the first box, which starts at 8, so this click lands on the panel
        // itself.
        QTest::mouseClick(w.panel, Qt::LeftButton, Qt::NoModifier, QPoint(3, 12));
        EXPECT_EQ(w.clicks, 1);
        // x 33 is inside the first dot label (x 32..34, y 8..20), which takes the click, so the
        // count stays at 1.
        QTest::mouseClick(w.panel, Qt::LeftButton, Qt::NoModifier, QPoint(33, 12));
        EXPECT_EQ(w.clicks, 1);
        // Only the left button fires clicked; a right-button click on the same spot leaves the
        // count at 1.
        QTest::mouseClick(w.panel, Qt::RightButton, Qt::NoModifier, QPoint(3, 12));
        EXPECT_EQ(w.clicks, 1);
    }

} // namespace
} // namespace veltrane::testing

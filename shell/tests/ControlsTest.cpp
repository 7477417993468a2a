// The reusable controls as Qt widgets.
#include <gtest/gtest.h>

#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "foundation/ui/ButtonST.h"
#include "foundation/ui/ColorListBox.h"
#include "foundation/ui/HyperLink.h"
#include "foundation/ui/ListCtrlST.h"
#include "foundation/ui/ScrollDialog.h"
#include "foundation/ui/TextProgress.h"
#include "shell/tests/QtTestApp.h"

namespace {

TEST(ListCtrlST, RowsColumnsAndInPlaceEdits) {
    TestApp();
    CListCtrlST list;
    list.resize(600, 300);
    list.show();
    ASSERT_EQ(list.InsertColumns({"SN Address(h)", "SN Size(d)", "SN Value(h)"}), 1);
    EXPECT_EQ(list.AddRow({"0", "4"}), 0);             // one text too few
    EXPECT_EQ(list.AddRow({"0", "4", "1", "x"}), 0);   // one too many
    EXPECT_EQ(list.rowCount(), 0);
    ASSERT_EQ(list.AddRow({"1000", "4", "AB"}), 1);
    ASSERT_EQ(list.AddRow({"2000", "8", "CD"}), 1);
    // Two rows exist, so -1 and 2 lie just outside the valid 0 to 1; column 3 is likewise one past
    // the last of the three.
    EXPECT_EQ(list.DeleteRow(-1), 0);
    EXPECT_EQ(list.DeleteRow(2), 0);
    EXPECT_EQ(list.EnableColumnEdit(3), 0);
    ASSERT_EQ(list.EnableColumnEdit(2), 1);
    // The second argument is the kind of edit: 1 opens the text box, 2 the drop-down list. The key
    // filter and the length limit follow.
    list.SetColumnEdit(2, 1, CListEditST::FILTER_HEX, 32);

    std::vector<std::tuple<int, int, QString>> finished;
    list.EditFinished = [&](int r, int c, const QString& t) { finished.emplace_back(r, c, t); };
    // Kind 0: only the current cell moves.
    list.BeginEdit(1, 0);
    EXPECT_FALSE(list.Edit().isVisible());
    EXPECT_EQ(list.CurrentRow(), 1);
    list.BeginEdit(5, 2);   // below the last row: nothing
    EXPECT_FALSE(list.Edit().isVisible());

    list.BeginEdit(0, 2);
    ASSERT_TRUE(list.Edit().isVisible());
    EXPECT_EQ(list.Edit().text(), "AB");
    // The box opens holding the cell's "AB"; without clearing it the typed keys would be mixed
    // with that text.
    list.Edit().clear();
    QTest::keyClicks(&list.Edit(), "a");   // upper-cased
    // The hex filter drops "g", so "1F" joins the "A" already there.
    QTest::keyClicks(&list.Edit(), "g1f");
    EXPECT_EQ(list.Edit().text(), "A1F");
    // Pasting is not filtered.
    list.Edit().insert("zz");   // what a paste inserts
    EXPECT_EQ(list.Edit().text(), "A1Fzz");
    // The limit holds for setText as well as for typing: 40 characters go in and 32 stay.
    const std::string longText(40, 'F');
    list.Edit().setText(QString::fromStdString(longText));
    EXPECT_EQ(list.Edit().text().size(), 32);   // at most 32 characters
    // 22 characters fit under the limit of 32 and are long enough to make the column width check
    // below meaningful.
    list.Edit().setText("ABCDEF0123456789ABCDEF");
    list.EndEdit();
    // One entry shows that the earlier BeginEdit calls and the changes inside the box reported
    // nothing; the report came with EndEdit.
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0], std::make_tuple(0, 2, QString("ABCDEF0123456789ABCDEF")));
    EXPECT_EQ(list.item(0, 2)->text(), "ABCDEF0123456789ABCDEF");
    EXPECT_GE(list.columnWidth(2), list.fontMetrics().horizontalAdvance("ABCDEF0123456789ABCDEF") + 20);
    EXPECT_FALSE(list.Edit().isVisible());

    // A decimal column through the edit-limit hook.
    list.EditLimit = [](int what, int, int) { return what == 1 ? 3 : int(CListEditST::FILTER_DEC); };
    // While the hook is set, its answers replace the column's own settings: 3 as the length limit
    // when asked with 1, the decimal filter otherwise.
    list.BeginEdit(1, 2);
    list.Edit().clear();
    // "a" is dropped by the filter, "1", "2" and "3" fill the three places, and "4" and "5" find
    // no room.
    QTest::keyClicks(&list.Edit(), "1a2345");
    EXPECT_EQ(list.Edit().text(), "123");

    // A drop-down column picks the choice the cell text begins with.
    list.EditLimit = nullptr;
    list.SetColumnEdit(1, 2, 0, -1, {"2", "4", "8"});
    // Cell (1, 1) was added as "8", so the third choice must come up selected.
    list.BeginEdit(1, 1);
    EXPECT_TRUE(list.Combo().isVisible());
    EXPECT_EQ(list.Combo().currentText(), "8");
    list.Combo().setCurrentIndex(0);
    list.EndComboEdit();
    EXPECT_EQ(list.item(1, 1)->text(), "2");
    // Just the last report is checked. The text box with "123" was still open when the drop-down
    // started, and the test does not settle whether that was reported too.
    EXPECT_EQ(std::get<2>(finished.back()), "2");
}

TEST(TextProgress, ShowsThePositionAsPercent) {
    TestApp();
    CTextProgress bar;
    bar.resize(200, 20);
    bar.setRange(0, 100);
    bar.setValue(37);
    EXPECT_EQ(bar.Text(), "37%");
    // 37 of 100 over a width of 200 pixels gives 200 * 37 / 100 = 74.
    EXPECT_EQ(bar.DoneWidth(), 74);
    bar.SetColours(QColor(0, 255, 0), QColor(Qt::lightGray), QColor(0, 0, 255));
    const QImage img = bar.grab().toImage();
    // x = 2 lies inside the 74 done pixels and takes the third colour; x = 198 lies beyond them
    // and takes the second.
    EXPECT_EQ(img.pixelColor(2, 2), QColor(0, 0, 255));
    EXPECT_EQ(img.pixelColor(198, 2), QColor(Qt::lightGray));
}

TEST(ColorListBox, SelectedLineSwapsItsColours) {
    TestApp();
    CColorListBox box;
    box.resize(300, 100);
    box.AppendString("red line", QColor(255, 0, 0));
    box.AppendString("plain", QColor(Qt::black));
    EXPECT_TRUE(box.DeleteString(1));
    // The first call left one line, so index 1 is now out of range and is refused.
    EXPECT_FALSE(box.DeleteString(1));
    box.setCurrentRow(0);
    box.show();
    // The viewport is grabbed rather than the box, so the frame does not shift the pixel that is
    // read.
    const QImage img = box.viewport()->grab().toImage();
    // Selected: the background is the text colour.
    EXPECT_EQ(img.pixelColor(2, 2), QColor(255, 0, 0));
}

TEST(HyperLink, OpensItsAddressOrSaysWhyNot) {
    TestApp();
    CHyperLink link;
    link.SetURL("https://tessaro.example");
    EXPECT_EQ(link.text(), "https://tessaro.example");   // an empty text takes the address
    EXPECT_EQ(link.toolTip(), "https://tessaro.example");
    EXPECT_EQ(link.CurrentColour(), QColor(0, 0, 238));
    QString failure;
    // The opener stands in for the desktop's browser; returning false plays a failed start, which
    // must leave the link unvisited and in its first colour.
    link.Opener = [](const QString&) { return false; };
    link.OnOpenFailed = [&](const QString& t) { failure = t; };
    link.Follow();
    EXPECT_FALSE(link.IsVisited());
    EXPECT_EQ(link.CurrentColour(), QColor(0, 0, 238));
    EXPECT_TRUE(failure.startsWith("Unable to open hyperlink:\n\n"));
    // Comparing the address makes this succeed only if Follow passes on exactly what SetURL was
    // given.
    link.Opener = [](const QString& url) { return url == "https://tessaro.example"; };
    link.Follow();
    EXPECT_TRUE(link.IsVisited());
    EXPECT_EQ(link.CurrentColour(), QColor(85, 26, 139));
}

TEST(ButtonST, ColoursMenuAndCheckBox) {
    TestApp();
    CButtonST b("Setting");
    b.resize(100, 30);
    b.SetOutBkColour(QColor(0, 176, 80));
    EXPECT_EQ(b.CurrentBackground(), QColor(0, 176, 80));
    b.SetFlat(false);
    b.show();
    EXPECT_EQ(b.grab().toImage().pixelColor(50, 5), QColor(0, 176, 80));

    QMenu menu;
    QAction* pick = menu.addAction("Reset Counter");
    // The number stored in the action is what the menu callback receives as its id.
    pick->setData(4242);
    std::vector<int> chosen;
    b.SetDropMenu(&menu, [&](int id) { chosen.push_back(id); });
    bool pressedWhileOpen = false;
    // Replaces the real popup, which would wait for a user, and notes whether the button counts
    // its menu as shown meanwhile.
    b.RunMenu = [&](QMenu*, const QPoint&) {
        pressedWhileOpen = b.IsMenuShown();
        return pick;
    };
    b.click();
    EXPECT_TRUE(pressedWhileOpen);
    EXPECT_FALSE(b.IsMenuShown());
    PumpUntil([&] { return !chosen.empty(); }, 1000);
    EXPECT_EQ(chosen, (std::vector<int>{4242}));
    b.RunMenu = [](QMenu*, const QPoint&) { return static_cast<QAction*>(nullptr); };   // Escape
    b.click();
    // The condition is never true, so this simply runs events for 30 ms; an id sent late by
    // mistake would show up as a second entry.
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(chosen.size(), 1u);

    // The site panel's colour stays when a window above changes its palette; a change of
    // the system colours resets all six.
    QWidget panel;
    // The panel must be declared before its child: locals are destroyed in reverse order, so the
    // button leaves its parent first and the panel does not delete an object on the stack.
    CButtonST socket("1", &panel);
    socket.SetOutBkColour(QColor(255, 0, 0));
    QPalette pp = panel.palette();
    pp.setColor(QPalette::Window, Qt::darkGray);
    panel.setPalette(pp);
    EXPECT_EQ(socket.Colour(CButtonST::BK_OUT), QColor(255, 0, 0));
    const QPalette saved = QApplication::palette();
    QPalette sys = saved;
    sys.setColor(QPalette::Button, QColor(10, 20, 30));
    // The application palette is shared by the whole process. The checks up to the restore are
    // EXPECTs, which do not return early, so the saved palette is put back even when one fails.
    QApplication::setPalette(sys);
    QCoreApplication::processEvents();
    EXPECT_EQ(socket.Colour(CButtonST::BK_OUT), QColor(10, 20, 30));
    QApplication::setPalette(saved);

    CButtonST check("Loop");
    check.setCheckable(true);
    check.click();
    EXPECT_TRUE(check.isChecked());
    check.click();
    EXPECT_FALSE(check.isChecked());
}

}  // namespace

namespace {

TEST(ScrollDialog, StepsPagesAndEnds) {
    TestApp();
    CScrollDialog dlg;
    dlg.resize(300, 200);
    dlg.Content()->resize(300, 2000);
    dlg.Scroll(QAbstractSlider::SliderSingleStepAdd);   // off: nothing moves
    EXPECT_EQ(dlg.Offset(), 0);
    dlg.EnableScroll();
    EXPECT_EQ(dlg.VScroll()->maximum(), 200);
    EXPECT_EQ(dlg.VScroll()->pageStep(), 50);
    dlg.Scroll(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(dlg.Offset(), 5);
    // A page moves 25 pixels (5 to 30) and a single step 5, so the offset is not simply the bar's
    // position times a fixed factor.
    dlg.Scroll(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(dlg.Offset(), 30);
    dlg.Scroll(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(dlg.Offset(), 25);
    dlg.Scroll(QAbstractSlider::SliderToMaximum);   // 10 pixels a position to the end
    EXPECT_EQ(dlg.VScroll()->value(), 200);
    // The jump counts 199 positions, from 1 to 200, at 10 pixels each on top of the 25 already
    // scrolled: 2015.
    EXPECT_EQ(dlg.Offset(), 25 + 199 * 10);
    dlg.Scroll(QAbstractSlider::SliderToMinimum);
    // Going back 200 positions at 10 pixels would leave 15; the expected 0 means the jump to the
    // start resets the offset.
    EXPECT_EQ(dlg.Offset(), 0);
    EXPECT_EQ(dlg.VScroll()->value(), 0);
}

}  // namespace

// The dark theme: template filling, palette, and the looks the window relies
// on (error state after a re-polish, disabled tool buttons), checked on real
// widgets rendered by the offscreen platform.
#include "theme.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds the placeholder text for token `i`, which must lie in [0, kTokenCount). For example,
// index 0 is named BG_APP, which gives "%BG_APP%".
QString placeholder(int i)
{
    return QLatin1Char('%') + QLatin1String(theme::tokenNames()[i]) + QLatin1Char('%');
}

// Placeholders are percent-delimited upper-case names.
QSet<QString> placeholdersIn(const QString& text)
{
    QSet<QString> found;
    // Static, so the pattern is compiled once. Names containing digits or lower-case letters do
    // not match. Because the result is a set, a placeholder used many times counts once.
    static const QRegularExpression re(QStringLiteral("%[A-Z_]+%"));
    for (auto it = re.globalMatch(text); it.hasNext();)
        found.insert(it.next().captured(0));
    return found;
}

// The body of the first rule whose selector line is exactly `selector`.
QString ruleBody(const QString& sheet, const QString& selector)
{
    // The leading newline and trailing " {" make the match exact. "#statusLabel" therefore does
    // not match the line "#statusLabel[state=...] {", and a selector on the sheet's very first
    // line is not found.
    const int at = sheet.indexOf(QLatin1Char('\n') + selector + QStringLiteral(" {"));
    if (at < 0)
        return QString();
    // The body runs from the rule's first '{' to the next '}'. An absent rule yields an empty
    // string, so every contains() check on it fails.
    const int open = sheet.indexOf(QLatin1Char('{'), at);
    const int close = sheet.indexOf(QLatin1Char('}'), open);
    return sheet.mid(open + 1, close - open - 1);
}

void repolish(QWidget* w)
{
    // Unpolishing and then polishing makes the style sheet match property selectors such as
    // [state="error"] again. Changing a property alone does not re-match them.
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

QColor pixel(const QImage& img, int x, int y)
{
    return img.pixelColor(x, y);
}

::testing::AssertionResult near(const QColor& got, const QColor& want, int tolerance = 3)
{
    // Takes the largest absolute difference of any one channel and ignores alpha. For example,
    // #FF7A85 against #FF7D85 gives 3, which just passes the default tolerance.
    const int d = std::max(
        {std::abs(got.red() - want.red()), std::abs(got.green() - want.green()), std::abs(got.blue() - want.blue())});
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.name().toStdString() << " want " << want.name().toStdString();
}

class ThemeApplied : public ::testing::Test {
protected:
    // Runs once before this fixture's tests and themes the QApplication created in main. The
    // fixture's tests rely on that state.
    static void SetUpTestSuite() { theme::apply(*qApp); }
};

} // namespace

TEST(ThemeSheet, TemplateHoldsExactlyTheTokenPlaceholders)
{
    const QString tmpl = theme::styleSheetTemplate();
    ASSERT_FALSE(tmpl.isEmpty()) << "template resource not found";
    QSet<QString> expected;
    for (int i = 0; i < theme::kTokenCount; ++i)
        expected.insert(placeholder(i));
    // Comparing sets catches both a missing placeholder and an extra one that no token fills.
    EXPECT_EQ(placeholdersIn(tmpl), expected);
}

TEST(ThemeSheet, FilledSheetHasNoPlaceholderAndTheValuesStandInTheirPlace)
{
    const QString sheet = theme::styleSheet();
    // A single '%' anywhere fails this check, so no token value may contain a percent sign.
    EXPECT_FALSE(sheet.contains(QLatin1Char('%'))) << "a placeholder or stray percent sign is left";
    EXPECT_TRUE(placeholdersIn(sheet).isEmpty());

    // Each value lands exactly where its placeholder stood: filling the
    // template token by token by hand gives the same text.
    QString manual = theme::styleSheetTemplate();
    for (int i = 0; i < theme::kTokenCount; ++i) {
        // This check runs before the replacement, so each placeholder must still be present after
        // the tokens before it have been filled.
        EXPECT_TRUE(manual.contains(placeholder(i))) << placeholder(i).toStdString();
        manual.replace(placeholder(i), QLatin1String(theme::tokens()[i]));
        EXPECT_TRUE(sheet.contains(QLatin1String(theme::tokens()[i]))) << theme::tokenNames()[i];
    }
    // Equality shows that styleSheet() is exactly this plain replace-all of every token, with
    // nothing else added or altered.
    EXPECT_EQ(sheet, manual);

    // Spot checks of rules the window depends on.
    struct Case {
        const char* selector;
        const char* contains;
    } cases[] = {
        {"#statusLabel[state=\"error\"]", "color: #FF7A85"},
        {"#statusLabel", "color: #9AA1AD"},
        {"QProgressBar[state=\"error\"]", "border: 1px solid #E5484D"},
        {"QProgressBar[state=\"error\"]", "background: #3A1E23"},
        {"#toolBtn:disabled", "background: #1C1E24"},
        {"#toolBtn:disabled", "border-color: #2C3039"},
        {"ImageViewer", "background: #12141A"},
        {"QComboBox::down-arrow", "image: url(:/icons/chevron-down.svg)"},
        {"QMainWindow, QDialog, QMessageBox, QInputDialog", "background: #1E2026"},
    };
    for (const Case& c : cases) {
        // When the selector is absent, ruleBody returns an empty string and the failure message
        // names the selector.
        EXPECT_TRUE(ruleBody(sheet, QString::fromUtf8(c.selector)).contains(QString::fromUtf8(c.contains)))
            << c.selector << " lacks " << c.contains;
    }
}

TEST(ThemeSheet, TokenTableValues)
{
    // Tokens 11/14 and 12/15 share a value but stay separate tokens.
    ASSERT_EQ(theme::kTokenCount, 36);
    EXPECT_STREQ(theme::tokens()[0], "#1E2026");
    EXPECT_STREQ(theme::tokenNames()[0], "BG_APP");
    // Equal values are compared as strings, while the names below must differ.
    EXPECT_STREQ(theme::tokens()[11], theme::tokens()[14]);
    EXPECT_STREQ(theme::tokens()[12], theme::tokens()[15]);
    EXPECT_STRNE(theme::tokenNames()[11], theme::tokenNames()[14]);
    EXPECT_STREQ(theme::tokenNames()[35], "DANGER_TEXT");
    EXPECT_STREQ(theme::tokens()[35], "#FF7A85");
    // Every token value must parse as a colour, including the ones no rule here checks.
    for (int i = 0; i < theme::kTokenCount; ++i)
        EXPECT_TRUE(QColor(QLatin1String(theme::tokens()[i])).isValid()) << theme::tokenNames()[i];
}

TEST(ThemePalette, RolesAndDisabledOverrides)
{
    const QPalette p = theme::palette();
    struct Row {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        QRgb rgb;
    } rows[] = {
        {QPalette::Active, QPalette::Window, 0x1E2026},
        {QPalette::Active, QPalette::WindowText, 0xD6D9E0},
        {QPalette::Active, QPalette::Base, 0x16181D},
        {QPalette::Active, QPalette::AlternateBase, 0x262930},
        {QPalette::Active, QPalette::Text, 0xE8EAEF},
        {QPalette::Active, QPalette::PlaceholderText, 0x7A808C},
        {QPalette::Active, QPalette::Button, 0x2C3038},
        {QPalette::Active, QPalette::ButtonText, 0xD6D9E0},
        {QPalette::Active, QPalette::BrightText, 0xFFFFFF},
        {QPalette::Active, QPalette::Highlight, 0x4C6FE0},
        {QPalette::Active, QPalette::HighlightedText, 0xFFFFFF},
        {QPalette::Active, QPalette::ToolTipBase, 0x111318},
        {QPalette::Active, QPalette::ToolTipText, 0xE8EAEF},
        {QPalette::Active, QPalette::Link, 0x8AA0F5},
        {QPalette::Active, QPalette::LinkVisited, 0x8AA0D8},
        {QPalette::Active, QPalette::Light, 0x363B46},
        {QPalette::Active, QPalette::Midlight, 0x2C3038},
        {QPalette::Active, QPalette::Mid, 0x363B46},
        {QPalette::Active, QPalette::Dark, 0x22242A},
        {QPalette::Active, QPalette::Shadow, 0x0B0D11},
        {QPalette::Inactive, QPalette::WindowText, 0xD6D9E0},
        {QPalette::Inactive, QPalette::Highlight, 0x4C6FE0},
        {QPalette::Disabled, QPalette::WindowText, 0x5C626E},
        {QPalette::Disabled, QPalette::Text, 0x5C626E},
        {QPalette::Disabled, QPalette::ButtonText, 0x5C626E},
        {QPalette::Disabled, QPalette::Base, 0x22242A},
        {QPalette::Disabled, QPalette::Button, 0x22242A},
        {QPalette::Disabled, QPalette::Highlight, 0x3A3F4B},
        // Disabled roles without an override keep the all-groups value.
        {QPalette::Disabled, QPalette::Window, 0x1E2026},
        {QPalette::Disabled, QPalette::HighlightedText, 0xFFFFFF},
        {QPalette::Disabled, QPalette::Link, 0x8AA0F5},
    };
    for (const Row& r : rows) {
        // QColor(QRgb) ignores the missing alpha byte and makes the colour opaque, so both sides
        // compare as opaque RGB values.
        EXPECT_EQ(p.color(r.group, r.role).rgb(), QColor(r.rgb).rgb())
            << "group " << r.group << " role " << r.role << " is " << p.color(r.group, r.role).name().toStdString();
        // The brush must be a plain solid colour, not a gradient or texture, for every listed
        // role.
        EXPECT_EQ(p.brush(r.group, r.role).style(), Qt::SolidPattern);
    }
}

TEST(ThemeResources, ChevronIsAnOpenLightPolyline)
{
    // A ":/" path reads from the compiled Qt resources, so the icon must be linked into the test
    // binary.
    QSvgRenderer svg(QStringLiteral(":/icons/chevron-down.svg"));
    ASSERT_TRUE(svg.isValid());
    EXPECT_EQ(svg.viewBoxF(), QRectF(0, 0, 10, 6));

    // The image is ten times the 10×6 view box, so an SVG point (x, y) lands near pixel (10x,
    // 10y). The start point (1, 1.2) sits near (10, 12), and the tip (5, 4.8) near (50, 48).
    QImage img(100, 60, QImage::Format_ARGB32_Premultiplied);
    // A transparent start means any pixel the render does not touch keeps alpha 0, which the
    // unfilled check below depends on.
    img.fill(Qt::transparent);
    QPainter p(&img);
    svg.render(&p);
    p.end();
    // On the stroke at the tip (5, 4.8) and at a start point (1, 1.2).
    const QColor stroke(0xC9, 0xCD, 0xD6);
    EXPECT_TRUE(near(pixel(img, 50, 47), stroke, 6));
    EXPECT_TRUE(near(pixel(img, 11, 13), stroke, 6));
    // Full alpha at the tip shows the stroke is opaque there, not just blended at its edge.
    EXPECT_EQ(pixel(img, 50, 47).alpha(), 255);
    // Not filled: the inside of the V stays clear.
    EXPECT_EQ(pixel(img, 50, 15).alpha(), 0);
}

TEST_F(ThemeApplied, ApplyInstallsFusionPaletteAndSheet)
{
    // The sheet wraps the installed style; Fusion shows through its palette.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    ASSERT_TRUE(fusion);
    // Two Fusion styles give the same standard palette, so equality shows Fusion lies under the
    // sheet.
    EXPECT_EQ(QApplication::style()->standardPalette(), fusion->standardPalette());
    EXPECT_EQ(qApp->styleSheet(), theme::styleSheet());
    EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Window), QColor(0x1E2026));
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Text), QColor(0x5C626E));
}

TEST_F(ThemeApplied, StatusLabelErrorLookFollowsTheStateAfterRepolish)
{
    QWidget host;
    auto* label = new QLabel(QStringLiteral("Ready."), &host);
    label->setObjectName(QStringLiteral("statusLabel"));
    // Showing the host and processing events lets the label be polished before the first step
    // reads its palette and font.
    host.show();
    QApplication::processEvents();

    struct Step {
        const char* state;
        QRgb colour;
        int weight;
    } steps[] = {
        {nullptr, 0x9AA1AD, 500},
        {"error", 0xFF7A85, 600},
        {"ok", 0x9AA1AD, 500},
        {"error", 0xFF7A85, 600},
    };
    // The first step sets no property, which checks the initial look. "ok" matches no error rule
    // and falls back to the plain label rule. The second "error" step checks that the look returns
    // after leaving it.
    for (const Step& s : steps) {
        if (s.state)
            label->setProperty("state", QString::fromLatin1(s.state));
        repolish(label);
        EXPECT_EQ(label->palette().color(QPalette::WindowText).rgb(), QColor(s.colour).rgb())
            << (s.state ? s.state : "(none)");
        EXPECT_EQ(label->font().weight(), s.weight) << (s.state ? s.state : "(none)");
    }
}

TEST_F(ThemeApplied, ProgressBarErrorShowsRedTrackAndFrameAtZero)
{
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* bar = new QProgressBar(&host);
    // At value 0 no chunk is painted, so x = 20 on the middle row samples the empty track.
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(true);
    // A fixed width keeps the right-edge and quarter-width sample points stable.
    bar->setFixedWidth(300);
    layout->addWidget(bar);
    host.show();
    QApplication::processEvents();

    const QImage normal = bar->grab().toImage();
    const int my = bar->height() / 2;
    EXPECT_EQ(bar->height(), 16);
    EXPECT_TRUE(near(pixel(normal, 20, my), QColor(0x2A2E37)));

    bar->setProperty("state", QStringLiteral("error"));
    repolish(bar);
    const QImage error = bar->grab().toImage();
    EXPECT_TRUE(near(pixel(error, 20, my), QColor(0x3A1E23)));    // track
    // The one-pixel frame is checked with a looser tolerance of 12, on the left, right and top
    // edges.
    EXPECT_TRUE(near(pixel(error, 0, my), QColor(0xE5484D), 12)); // left frame
    EXPECT_TRUE(near(pixel(error, bar->width() - 1, my), QColor(0xE5484D), 12));
    EXPECT_TRUE(near(pixel(error, bar->width() / 4, 0), QColor(0xE5484D), 12)); // top frame

    bar->setProperty("state", QStringLiteral("ok"));
    repolish(bar);
    // Setting "ok" and repolishing must restore the normal track colour.
    EXPECT_TRUE(near(pixel(bar->grab().toImage(), 20, my), QColor(0x2A2E37)));
}

TEST_F(ThemeApplied, DisabledToolButtonKeepsAVisibleBorder)
{
    QWidget host;
    auto* layout = new QHBoxLayout(&host);
    auto* btn = new QPushButton(QStringLiteral("1:1"), &host);
    btn->setObjectName(QStringLiteral("toolBtn"));
    btn->setFixedSize(120, 36);
    // Disabling the button before it is shown means its first paint already uses the :disabled
    // rule.
    btn->setEnabled(false);
    layout->addWidget(btn);
    host.show();
    QApplication::processEvents();

    const QImage img = btn->grab().toImage();
    const int my = img.height() / 2;
    EXPECT_TRUE(near(pixel(img, 0, my), QColor(0x2C3039), 6)); // border, left edge
    // At x = 6 the sample is inside the border yet left of the centred "1:1" text on a
    // 120-pixel-wide button.
    EXPECT_TRUE(near(pixel(img, 6, my), QColor(0x1C1E24)));    // fill, clear of the text
    EXPECT_TRUE(near(pixel(img, img.width() / 2, 0), QColor(0x2C3039), 6));
}

TEST_F(ThemeApplied, UnstyledWidgetTakesTheDisabledPaletteText)
{
    QWidget host;
    // With no object name, the label matches no id rule, so its colours come from the palette that
    // the theme installed.
    auto* label = new QLabel(QStringLiteral("plain"), &host);
    label->setEnabled(false);
    host.show();
    QApplication::processEvents();
    EXPECT_EQ(label->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(0x5C626E));
    EXPECT_EQ(label->palette().color(QPalette::Active, QPalette::WindowText), QColor(0xD6D9E0));
}

namespace {

// The text colour of a menu item: the pixel of its text that stands furthest
// from the menu's background.
QColor menuItemText(const QImage& menu, const QRect& item)
{
    // Holds the menu background that pixel distances are measured from. If the sheet's menu
    // background changes, this value must change with it.
    const QColor background(0x1E2128);
    QColor text = background;
    int best = 0;
    // Scans every pixel of the item rectangle and keeps the one with the largest summed channel
    // distance. For example, #D6D9E0 against #1E2128 gives 184 + 184 + 184 = 552. If every pixel
    // equals the background, the background colour is returned.
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = item.left(); x <= item.right(); ++x) {
            const QColor c = menu.pixelColor(x, y);
            const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                          std::abs(c.blue() - background.blue());
            if (d > best) {
                best = d;
                text = c;
            }
        }
    return text;
}

} // namespace

TEST_F(ThemeApplied, DisabledMenuItemsTakeTheDisabledTextColour)
{
    QMenu menu;
    QAction* on = menu.addAction(QStringLiteral("Import Image"));
    QAction* off = menu.addAction(QStringLiteral("Save Current Result"));
    off->setEnabled(false);
    // The menu is shown at the origin and grabbed only after it is exposed, so actionGeometry's
    // menu coordinates index the grabbed image directly.
    menu.popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QImage img = menu.grab().toImage();
    EXPECT_TRUE(near(menuItemText(img, menu.actionGeometry(on)), QColor(0xD6D9E0), 8));
    // The disabled item is expected to use the disabled text colour, within a tolerance of 8.
    EXPECT_TRUE(near(menuItemText(img, menu.actionGeometry(off)), QColor(0x5C626E), 8));
}

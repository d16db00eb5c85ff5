#include "theme.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>

// The template and the chevron live in a resource file compiled into the
// static UI library; pulling its initialiser in explicitly keeps them
// available to every program that links the library, whole-archive or not.
static void initThemeResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(theme);
        return true;
    }();
    (void)done;
}

namespace theme {

namespace {

const char* const kTokenNames[kTokenCount] = {
    "BG_APP",       "BG_SURFACE",       "BG_SURFACE_ALT", "BG_INPUT",        "BG_PREVIEW",     "BG_VIEWER",
    "BG_LOG",       "BG_RAISED",        "BG_DISABLED",    "BG_POPUP",        "BG_TOOL",        "BG_TOOL_HOVER",
    "BG_TOOL_DOWN", "BG_TOOL_DISABLED", "BG_TRACK",       "BG_SCROLL_TRACK", "BG_ERROR_TRACK", "BORDER",
    "BORDER_SOFT",  "BORDER_INPUT",     "BORDER_HOVER",   "BORDER_DISABLED", "TEXT",           "TEXT_BRIGHT",
    "TEXT_DIM",     "TEXT_MUTED",       "TEXT_DISABLED",  "ACCENT",          "ACCENT_HOVER",   "ACCENT_DEEP",
    "ACCENT_LIGHT", "ACCENT_SOFT",      "ACCENT_TITLE",   "SUCCESS",         "DANGER",         "DANGER_TEXT",
};

const char* const kTokenValues[kTokenCount] = {
    "#1E2026", "#262930", "#1B1E26", "#16181D", "#101216", "#12141A", "#111318", "#2C3038", "#22242A",
    "#1E2128", "#23262E", "#2A2E37", "#1A1C22", "#1C1E24", "#2A2E37", "#1A1C22", "#3A1E23", "#363B46",
    "#333742", "#3A3F4B", "#4A5060", "#2C3039", "#D6D9E0", "#E8EAEF", "#9AA1AD", "#7A808C", "#5C626E",
    "#4C6FE0", "#5B7BEA", "#3E5CC4", "#6C8AF0", "#8AA0F5", "#8AA0D8", "#7FE8B2", "#E5484D", "#FF7A85",
};

const char* const kTemplatePath = ":/theme.qss";

} // namespace

const char* const* tokens()
{
    return kTokenValues;
}

const char* const* tokenNames()
{
    return kTokenNames;
}

QString styleSheetTemplate()
{
    initThemeResources();
    QFile file(QString::fromLatin1(kTemplatePath));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QPalette palette()
{
    struct Entry {
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        QRgb rgb;
    };
    static const Entry kEntries[] = {
        {QPalette::All, QPalette::Window, 0x1E2026},
        {QPalette::All, QPalette::WindowText, 0xD6D9E0},
        {QPalette::All, QPalette::Base, 0x16181D},
        {QPalette::All, QPalette::AlternateBase, 0x262930},
        {QPalette::All, QPalette::Text, 0xE8EAEF},
        {QPalette::All, QPalette::PlaceholderText, 0x7A808C},
        {QPalette::All, QPalette::Button, 0x2C3038},
        {QPalette::All, QPalette::ButtonText, 0xD6D9E0},
        {QPalette::All, QPalette::BrightText, 0xFFFFFF},
        {QPalette::All, QPalette::Highlight, 0x4C6FE0},
        {QPalette::All, QPalette::HighlightedText, 0xFFFFFF},
        {QPalette::All, QPalette::ToolTipBase, 0x111318},
        {QPalette::All, QPalette::ToolTipText, 0xE8EAEF},
        {QPalette::All, QPalette::Link, 0x8AA0F5},
        {QPalette::All, QPalette::LinkVisited, 0x8AA0D8},
        {QPalette::All, QPalette::Light, 0x363B46},
        {QPalette::All, QPalette::Midlight, 0x2C3038},
        {QPalette::All, QPalette::Mid, 0x363B46},
        {QPalette::All, QPalette::Dark, 0x22242A},
        {QPalette::All, QPalette::Shadow, 0x0B0D11},
        {QPalette::Disabled, QPalette::WindowText, 0x5C626E},
        {QPalette::Disabled, QPalette::Text, 0x5C626E},
        {QPalette::Disabled, QPalette::ButtonText, 0x5C626E},
        {QPalette::Disabled, QPalette::Base, 0x22242A},
        {QPalette::Disabled, QPalette::Button, 0x22242A},
        {QPalette::Disabled, QPalette::Highlight, 0x3A3F4B},
    };
    QPalette p;
    for (const Entry& e : kEntries)
        p.setColor(e.group, e.role, QColor(e.rgb)); // QColor(QRgb) is always opaque
    return p;
}

QString styleSheet()
{
    QString sheet = styleSheetTemplate();
    for (int i = 0; i < kTokenCount; ++i) {
        const QString placeholder = QLatin1Char('%') + QLatin1String(kTokenNames[i]) + QLatin1Char('%');
        sheet.replace(placeholder, QLatin1String(kTokenValues[i]), Qt::CaseSensitive);
    }
    return sheet;
}

QFont applicationFont()
{
    // 12 pixels: the sizes of the style sheet and the window are drawn in
    // pixels, and a 12-point font would be drawn larger than they allow.
    // Where Helvetica Neue is missing, a font of Helvetica's widths (Nimbus
    // Sans answers to that name here) keeps texts within the widths the
    // window gives them; the desktop's sans serif is wider.
    // The families after those hold what they lack: the symbols of the
    // window's texts (the colour emoji among them) and Simplified Chinese,
    // named rather than left to the system's fallback, which need not reach
    // them. The order keeps the plain symbols plain. The log view's font
    // (the style sheet) names the same ones.
    QFont font(QStringLiteral("Helvetica Neue"));
    font.setFamilies({QStringLiteral("Helvetica Neue"), QStringLiteral("Helvetica"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans Symbols2"),
                      QStringLiteral("Noto Sans Math"), QStringLiteral("Noto Color Emoji"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    return font;
}

QFont enlargedFont(const QFont& font, int delta)
{
    QFont larger = font;
    if (font.pixelSize() > 0)
        larger.setPixelSize(font.pixelSize() + delta);
    else
        larger.setPointSizeF((font.pointSizeF() > 0 ? font.pointSizeF() : 12.0) + delta);
    return larger;
}

void apply(QApplication& app)
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(palette());
    app.setStyleSheet(styleSheet());
}

} // namespace theme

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
    "BG_APP",        "BG_SURFACE",     "BG_SURFACE_ALT",   "BG_INPUT",
    "BG_PREVIEW",    "BG_VIEWER",      "BG_LOG",           "BG_RAISED",
    "BG_DISABLED",   "BG_POPUP",       "BG_TOOL",          "BG_TOOL_HOVER",
    "BG_TOOL_DOWN",  "BG_TOOL_DISABLED", "BG_TRACK",       "BG_SCROLL_TRACK",
    "BG_ERROR_TRACK", "BORDER",        "BORDER_SOFT",      "BORDER_INPUT",
    "BORDER_HOVER",  "BORDER_DISABLED", "TEXT",            "TEXT_BRIGHT",
    "TEXT_DIM",      "TEXT_MUTED",     "TEXT_DISABLED",    "ACCENT",
    "ACCENT_HOVER",  "ACCENT_DEEP",    "ACCENT_LIGHT",     "ACCENT_SOFT",
    "ACCENT_TITLE",  "SUCCESS",        "DANGER",           "DANGER_TEXT",
};

const char* const kTokenValues[kTokenCount] = {
    "#1E2026", "#262930", "#1B1E26", "#16181D",
    "#101216", "#12141A", "#111318", "#2C3038",
    "#22242A", "#1E2128", "#23262E", "#2A2E37",
    "#1A1C22", "#1C1E24", "#2A2E37", "#1A1C22",
    "#3A1E23", "#363B46", "#333742", "#3A3F4B",
    "#4A5060", "#2C3039", "#D6D9E0", "#E8EAEF",
    "#9AA1AD", "#7A808C", "#5C626E", "#4C6FE0",
    "#5B7BEA", "#3E5CC4", "#6C8AF0", "#8AA0F5",
    "#8AA0D8", "#7FE8B2", "#E5484D", "#FF7A85",
};

const char* const kTemplatePath = ":/theme.qss";

} // namespace

const char* const* tokens() { return kTokenValues; }

const char* const* tokenNames() { return kTokenNames; }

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
    QPalette p;
    const auto set = [&p](QPalette::ColorGroup group, QPalette::ColorRole role, const QColor& c) {
        p.setBrush(group, role, QBrush(c));
    };
    const QPalette::ColorGroup all = QPalette::All;
    set(all, QPalette::Window, QColor(0x1E, 0x20, 0x26));
    set(all, QPalette::WindowText, QColor(0xD6, 0xD9, 0xE0));
    set(all, QPalette::Base, QColor(0x16, 0x18, 0x1D));
    set(all, QPalette::AlternateBase, QColor(0x26, 0x29, 0x30));
    set(all, QPalette::Text, QColor(0xE8, 0xEA, 0xEF));
    set(all, QPalette::PlaceholderText, QColor(0x7A, 0x80, 0x8C));
    set(all, QPalette::Button, QColor(0x2C, 0x30, 0x38));
    set(all, QPalette::ButtonText, QColor(0xD6, 0xD9, 0xE0));
    set(all, QPalette::BrightText, QColor(Qt::white));
    set(all, QPalette::Highlight, QColor(0x4C, 0x6F, 0xE0));
    set(all, QPalette::HighlightedText, QColor(Qt::white));
    set(all, QPalette::ToolTipBase, QColor(0x11, 0x13, 0x18));
    set(all, QPalette::ToolTipText, QColor(0xE8, 0xEA, 0xEF));
    set(all, QPalette::Link, QColor(0x8A, 0xA0, 0xF5));
    set(all, QPalette::LinkVisited, QColor(0x8A, 0xA0, 0xD8));
    set(all, QPalette::Light, QColor(0x36, 0x3B, 0x46));
    set(all, QPalette::Midlight, QColor(0x2C, 0x30, 0x38));
    set(all, QPalette::Mid, QColor(0x36, 0x3B, 0x46));
    set(all, QPalette::Dark, QColor(0x22, 0x24, 0x2A));
    set(all, QPalette::Shadow, QColor(0x0B, 0x0D, 0x11));

    const QPalette::ColorGroup dis = QPalette::Disabled;
    set(dis, QPalette::WindowText, QColor(0x5C, 0x62, 0x6E));
    set(dis, QPalette::Text, QColor(0x5C, 0x62, 0x6E));
    set(dis, QPalette::ButtonText, QColor(0x5C, 0x62, 0x6E));
    set(dis, QPalette::Base, QColor(0x22, 0x24, 0x2A));
    set(dis, QPalette::Button, QColor(0x22, 0x24, 0x2A));
    set(dis, QPalette::Highlight, QColor(0x3A, 0x3F, 0x4B));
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

void apply(QApplication& app)
{
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(palette());
    app.setStyleSheet(styleSheet());
}

} // namespace theme

#pragma once

#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;

// The application's one dark look: Fusion style, a dark palette, a style
// sheet made from a built-in template whose colour tokens are filled in, and
// the program's fonts.
namespace theme {

// Number of colour tokens in tokens() and in the template.
constexpr int kTokenCount = 36;

// The 36 token values ("#RRGGBB"), in token order.
const char* const* tokens();

// The token names ("BG_APP", ...), in token order; each stands in the
// template between percent signs.
const char* const* tokenNames();

// The template text as held in the program, placeholders not yet replaced.
QString styleSheetTemplate();

// The dark palette (a default palette with the theme's brushes set).
QPalette palette();

// The finished style sheet: the template with every token replaced.
QString styleSheet();

// The application font: Helvetica Neue at 12 pixels, or a font of
// Helvetica's widths where it is missing.
QFont applicationFont();

// A copy of a font made larger by `delta`, in the unit the font was given
// in: pixels for the program's own fonts, points otherwise.
QFont enlargedFont(const QFont& font, int delta);

// Installs the Fusion style (when available), the palette and the sheet.
void apply(QApplication& app);

} // namespace theme

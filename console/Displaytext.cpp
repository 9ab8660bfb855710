/*
 * Converts network text with ToQString, then replaces each control character and each line or
 * paragraph separator with U+FFFD; DisplayBytes gives the same result back as UTF-8.
 */
#include "console/Displaytext.h"

#include "console/Appglobals.h"

namespace veltrane::console {

QString ToDisplayText(std::string_view text)
{
    QString shown = ToQString(text);
    for (QChar& c : shown) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            c = QChar::ReplacementCharacter;
    }
    return shown;
}

std::string DisplayBytes(std::string_view text)
{
    return ToDisplayText(text).toStdString();
}

} // namespace veltrane::console

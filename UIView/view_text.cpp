/*
 * Fills the %d, %s and %u places of a language string with the given texts in order, makes %% one
 * percent sign, and converts between std::string and QString as UTF-8.
 */
#include "UIView/view_text.h"

#include "shell/lang_strings.h"

std::string FormatLang(const std::string& key, std::initializer_list<std::string> args)
{
    const std::string format = GetLangString(key);
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            const char c = format[i + 1];
            if (c == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (c == 'd' || c == 's' || c == 'u') {
                // Places beyond the given texts stay empty and spare texts are dropped: "%d of %d"
                // with {"3"} gives "3 of ".
                if (next != args.end()) out += *next++;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

QString LangQ(const std::string& key)
{
    return QString::fromStdString(GetLangString(key));
}

QString Utf8Q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string QUtf8(const QString& text)
{
    return text.toStdString();
}

/*
 * Loads one XML file of key-to-text strings into a process-wide map and applies those strings to
 * Qt controls. The file name follows the UI language, and its folder comes from an environment
 * variable or from the program's location. Lookups give empty text for unknown keys. The
 * localisers read each control's current text as the key and replace it with the looked-up text,
 * optionally wrapped and with backslash-n converted. GetErrorText builds result-code messages from
 * the same table.
 */
#include "shell/lang_strings.h"

#include <tinyxml.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <map>

#include "platform/ui/ui_kit.h"
#include "platform/ui_language.h"

namespace {

std::map<std::string, std::string>& table()
{
    static std::map<std::string, std::string> t;
    return t;
}

}  // namespace

const char* LanguageFileFor(int langId)
{
    if (langId == platform::kLangIdChinese) {
        return "strings_zh_cn.xml";
    }
    if (langId == platform::kLangIdChineseTw) {
        return "strings_zh_tw.xml";
    }
    return "strings_en_us.xml";
}

std::string LanguageFilePath(bool ansiPath)
{
    (void)ansiPath;
    const std::string file = LanguageFileFor(platform::GetUserDefaultUILanguage());
    // OMBRIX_VALUES_DIR, when set and non-empty, replaces the folder search entirely.
    const QByteArray env = qgetenv("OMBRIX_VALUES_DIR");
    if (!env.isEmpty()) {
        return env.toStdString() + "/" + file;
    }
    // Beside the program's folder; an installed program keeps them in share.
    const std::string app = QCoreApplication::applicationDirPath().toStdString();
    const std::string besides = app + "/../values_bsd/" + file;
    const std::string installed = app + "/../share/ombrix/values_bsd/" + file;
    // The folder beside the program wins when it exists, and also when neither folder exists, so a
    // failed load reports that path.
    return QFileInfo::exists(QString::fromStdString(besides)) || !QFileInfo::exists(QString::fromStdString(installed))
               ? besides
               : installed;
}

bool LoadLanguageStrings(bool ansiPath)
{
    return LoadLanguageStringsFrom(LanguageFilePath(ansiPath));
}

bool LoadLanguageStringsFrom(const std::string& path)
{
    TiXmlDocument doc;
    if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) {
        return false;
    }
    TiXmlElement* root = doc.FirstChildElement("resources");
    if (!root) {
        return false;
    }
    std::map<std::string, std::string> loaded;
    for (TiXmlElement* e = root->FirstChildElement("string"); e; e = e->NextSiblingElement("string")) {
        const char* name = e->Attribute("name");
        const TiXmlNode* first = e->FirstChild();
        const char* value = first ? first->Value() : "";
        // emplace ignores a later duplicate key, so the first entry wins. An element without a
        // name is stored under the empty key, and an element with no child node gives an empty
        // text.
        loaded.emplace(name ? name : "", value ? value : "");
    }
    // The map is built aside and swapped in only after parsing succeeded, so a failed load leaves
    // the previous table in place.
    table() = std::move(loaded);
    return true;
}

std::string GetLangString(const std::string& key)
{
    auto it = table().find(key);
    return it == table().end() ? std::string() : it->second;
}

std::string ConvertNewlines(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Only the two-character pair backslash and n is converted; a lone trailing backslash is
        // copied as it is. Example: the four characters a, backslash, n, b become three: a, line
        // feed, b.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string GetLangText(const std::string& key, bool convertNewlines)
{
    return convertNewlines ? ConvertNewlines(GetLangString(key)) : GetLangString(key);
}

std::string GetErrorText(int code, const std::string& fallbackKey, const std::string& prefixKey, const std::string& suffix)
{
    const std::string key = prefixKey + std::to_string(code) + suffix;
    const std::string text = GetLangText(key, true);
    // With a suffix the text is returned bare, even when it is empty. Without one, the code is
    // appended after the colon. Example: for code 12 with TQ_NAS_PPC_12 missing, the result is the
    // fallback key's text, the colon and "12".
    if (!suffix.empty()) {
        return text;
    }
    const std::string colon = "\xEF\xBC\x9A";  // full-width colon
    if (text.empty()) {
        return GetLangText(fallbackKey, true) + colon + std::to_string(code);
    }
    return text + colon + std::to_string(code);
}

namespace {

// Our own language strings: a label that chose rich text gets its markup.
void setOwnText(QWidget* control, const std::string& text)
{
    // Rich-text labels get the string as markup; every other control goes through SetControlText,
    // which shows it as plain text.
    if (auto* label = qobject_cast<QLabel*>(control); label && label->textFormat() == Qt::RichText) {
        label->setText(QString::fromStdString(text));
    } else {
        SetControlText(control, text);
    }
}

}  // namespace

void SetControlText(QWidget* control, const std::string& text)
{
    const QString value = QString::fromStdString(text);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        // Widget types other than label, button and line edit are left unchanged.
        ui::SetPlainText(label, value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(value);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(value);
    }
}

std::string ControlText(QWidget* control)
{
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text().toStdString();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text().toStdString();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text().toStdString();
    }
    return {};
}

namespace {

// An edit keeps its key as the hint shown while it is empty.
void localize(QWidget* control, bool newlines, const std::string& prefix, const std::string& suffix)
{
    if (!control) {
        return;
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // An edit with no text takes its key from the placeholder and writes the result back
        // there, so the hint is translated while the text stays empty.
        const std::string key = edit->text().isEmpty() ? edit->placeholderText().toStdString() : edit->text().toStdString();
        const QString value = QString::fromStdString(prefix + GetLangText(key, newlines) + suffix);
        if (edit->text().isEmpty()) {
            edit->setPlaceholderText(value);
        } else {
            edit->setText(value);
        }
        return;
    }
    // Prefix and suffix wrap the looked-up text, not the key; an unknown key leaves just the
    // prefix followed by the suffix.
    setOwnText(control, prefix + GetLangText(ControlText(control), newlines) + suffix);
}

}  // namespace

void LocalizeText(QWidget* control)
{
    localize(control, true, "", "");
}

void LocalizeTextPlain(QWidget* control)
{
    localize(control, false, "", "");
}

void LocalizeTextWrapped(QWidget* control, const std::string& prefix, const std::string& suffix)
{
    localize(control, false, prefix, suffix);
}

void LocalizeToolTip(QWidget* control)
{
    if (control) {
        // The tooltip is replaced even when its key is missing, which empties it.
        control->setToolTip(QString::fromStdString(GetLangString(control->toolTip().toStdString())));
    }
}

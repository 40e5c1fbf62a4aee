// Language strings: one process-wide table from key to UTF-8 text, read once
// from "values_bsd/strings_<lang>.xml" beside the program's folder, then only
// read (from any thread). Missing keys give empty texts.
#pragma once

#include <string>

class QWidget;

// The file of the user interface language: "strings_zh_cn.xml" for 2052,
// "strings_zh_tw.xml" for 1028, else "strings_en_us.xml".
const char* LanguageFileFor(int langId);
// <program folder>/../values_bsd/<file of the UI language>. The ansiPath
// flag is kept for the caller's retry; both forms are the same here.
std::string LanguageFilePath(bool ansiPath);

bool LoadLanguageStrings(bool ansiPath);
// Replaces the table with the entries of one file (first entry of a key wins).
bool LoadLanguageStringsFrom(const std::string& path);

std::string GetLangString(const std::string& key);
// With convertNewlines, every backslash-n pair becomes a line feed.
std::string GetLangText(const std::string& key, bool convertNewlines);
std::string ConvertNewlines(const std::string& text);

// "%s：%d" of the key's text and the code, or the fallback's text when the
// key has none; with a suffix, the key's text as it is.
std::string GetErrorText(int code, const std::string& fallbackKey = "TQ_UI_API_MSG_ERRORCODE",
                         const std::string& prefixKey = "TQ_NAS_PPC_", const std::string& suffix = "");

// Control localisers: the control's text (or tooltip; for edits the hint)
// is the key and becomes its text. Null controls are skipped. A label that
// chose rich text gets the string's markup; outside text never goes here.
void LocalizeText(QWidget* control);
void LocalizeTextPlain(QWidget* control);
void LocalizeTextWrapped(QWidget* control, const std::string& prefix, const std::string& suffix);
void LocalizeToolTip(QWidget* control);

// Sets a control's text (label, button, edit, check box) from UTF-8. The
// text is shown as it is, never as markup, so it may hold outside text
// (names, firmware texts, hints, and language strings filled with them).
void SetControlText(QWidget* control, const std::string& text);
std::string ControlText(QWidget* control);

// Texts of the file views: language strings with their %d / %s places
// filled in order (never handed to printf, so a translation cannot break
// the call), and the size and time texts as Qt strings. A filled-in text
// holds outside text (names, versions) unescaped: it is plain text, shown
// with SetControlText or on a plain label, never on a rich one.
#pragma once

#include <QString>
#include <initializer_list>
#include <string>

std::string FormatLang(const std::string& key, std::initializer_list<std::string> args);
QString LangQ(const std::string& key);
QString Utf8Q(const std::string& text);
std::string QUtf8(const QString& text);

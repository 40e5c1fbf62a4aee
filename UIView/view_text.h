// Texts of the file views: language strings with their %d / %s places
// filled in order (never handed to printf, so a translation cannot break
// the call), and the size and time texts as Qt strings.
#pragma once

#include <QString>
#include <initializer_list>
#include <string>

std::string FormatLang(const std::string& key, std::initializer_list<std::string> args);
QString LangQ(const std::string& key);
QString Utf8Q(const std::string& text);
std::string QUtf8(const QString& text);

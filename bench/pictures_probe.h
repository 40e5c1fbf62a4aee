// The picture modes of views_probe (see pictures_probe.cpp).
#pragma once

#include <QString>
#include <string>

class MainView;

int PictureBench(MainView* main, const std::string& folder);
int PictureShots(MainView* main, const QString& dir, const std::string& lang, const std::string& folder);

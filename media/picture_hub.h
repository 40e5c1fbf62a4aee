// The process-wide picture loader as the windows find it: the main window
// creates it, registers it here and removes it before it goes. Null while
// no main window lives. UI thread only; the registry owns nothing.
#pragma once

class PictureLoader;

PictureLoader* SharedPictureLoader();
void SetSharedPictureLoader(PictureLoader* loader);

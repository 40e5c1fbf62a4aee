/*
 * Keeps the registered loader in one file-local pointer, returned as set.
 */
#include "media/picture_hub.h"

namespace {
PictureLoader* g_loader = nullptr;
}

PictureLoader* SharedPictureLoader() { return g_loader; }

void SetSharedPictureLoader(PictureLoader* loader) { g_loader = loader; }

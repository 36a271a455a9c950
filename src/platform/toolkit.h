#pragma once

// The GTK and WebKitGTK headers of the toolkit this build uses (QUORVI_GTK):
// GTK 3 with WebKitGTK's 4.1 API, or GTK 4 with its 6.0 API. Files that differ
// by more than a line are named gtk3.* / gtk4.*; the rest test
// GTK_MAJOR_VERSION where they must.
#include <gtk/gtk.h>

#if GTK_MAJOR_VERSION >= 4
#include <webkit/webkit.h>
#else
#include <webkit2/webkit2.h>
#endif

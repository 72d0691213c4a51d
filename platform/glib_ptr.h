// Owners of GLib memory and GObject references: a std::unique_ptr that frees the one with
// g_free and drops the other with g_object_unref, so that each has its owner from the line
// that makes it.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace platform::glib {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct Free {
    void operator()(gpointer memory) const { g_free(memory); }
};

template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;
using CharPtr = std::unique_ptr<gchar, Free>;

}  // namespace platform::glib

// Small helpers for building and taking apart branches of a running pipeline.
#pragma once

#include <gst/gst.h>

#include <vector>

#include "callengine/engine_context.hpp"

namespace trelvo::callengine {

// A new element of a factory the availability check has already found.
GstElement* make(const char* factory, const char* name = nullptr);

// Adds the elements to the bin, links them in order, and brings them to the bin's state.
bool add_and_link(GstBin* bin, const std::vector<GstElement*>& elements);

// Links a new request pad of `tee` to the sink pad of `first`; answers the tee's pad.
GstPad* link_from_tee(GstElement* tee, GstElement* first);

// Takes a branch off a running tee: the tee's pad is unlinked when no buffer is passing through
// it, and then, on the engine context, the pad goes back to the tee and the branch's elements stop
// and leave the bin. Takes over the reference to `tee_pad`.
void release_tee_branch(EngineContext& context, GstBin* bin, GstElement* tee, GstPad* tee_pad,
                        std::vector<GstElement*> elements);

// Stops the elements and takes them out of the bin.
void remove_elements(GstBin* bin, const std::vector<GstElement*>& elements);

}  // namespace trelvo::callengine

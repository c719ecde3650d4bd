// The media directions a description states, kept apart from the ones webrtcbin is given.
//
// webrtcbin 1.22 refuses a description that changes a negotiated section's direction to anything
// but inactive ("transceiver direction changes are not implemented"), and a call changes them all
// the time: a camera turned on where the other side's camera made the section, a sender removed.
// So webrtcbin is told that every section it keeps sends and receives, which never changes, and
// the descriptions exchanged with the other side state the true directions. What flows follows the
// true ones: the engine links a sender's source only while the page sends on it, and the other side
// sends only where the true description lets it.
#pragma once

#include <gst/sdp/sdp.h>

#include <functional>
#include <string>

namespace trelvo::callengine {

// `sdp` with each section's direction attribute set to what `direction` returns for it (its
// index, its mid and the direction it states now); sections with port 0 that are not bundle-only
// (rejected ones) stay as they are, and so does `sdp` when it does not parse or has no section.
std::string with_directions(
    const std::string& sdp,
    const std::function<std::string(unsigned index, const std::string& mid, const std::string& stated)>& direction);

// `sdp` as webrtcbin is given it: every section that is not rejected sends and receives, except
// those `keep` names by index, which keep what they state.
std::string sending_both_ways(const std::string& sdp, const std::function<bool(unsigned index)>& keep = {});

// Index of the section's direction attribute, or -1.
int direction_index(const GstSDPMedia* media);
// Sets the section's direction attribute to `direction`, adding one where it states none.
void set_direction(GstSDPMedia* media, const std::string& direction);

bool sends(const std::string& direction);
bool receives(const std::string& direction);

// What an answer states for a section offered as `offered` when the answerer wants `wanted`.
std::string answered(const std::string& wanted, const std::string& offered);

}  // namespace trelvo::callengine

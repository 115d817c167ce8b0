// Restoring what an archive keeps of a file beside its bytes: owners (only
// when the run asks for it), extended attributes (user.* always, the others
// when running as root, but never security.capability, which grants
// privileges as a set-user-ID bit does), hard links and special files (FIFOs and devices);
// and the comparison of an existing file's mode, time and owner with the
// stored ones.  A failure to restore an owner or an attribute is one notice
// naming the object and counts the run as incomplete.
#pragma once

#include <string>

#include "archive/format/ExtendedMetadata.h"
#include "archive/restore/ReadState.h"
#include "archive/format/Trailer.h"

namespace vokra {

// The owner and attributes onto the open file or directory, before its mode
// and time are set.
void restoreMetadata(ReadState& run, int fd, const ExtendedMetadata& m, const std::string& name);
// The same for the name `leaf` in the directory open as dirFd, never
// following a symbolic link (a link's own owner).
void restoreMetadataAt(ReadState& run, int dirFd, const std::string& leaf,
                       const ExtendedMetadata& m, const std::string& name);

// A hard-link item: made where its name is free, as another name of the
// extracted file it names; an existing name is compared (the same file or not).
void restoreHardLink(ReadState& run, const TrailerItem& item, const std::string& name);
// A FIFO or device item: made where its name is free, then given its owner,
// mode, attributes and time; an existing one is compared (kind and number).
void restoreSpecial(ReadState& run, const TrailerItem& item, const std::string& name);

// How the existing open file's mode, time and owner (when owners are
// restored) differ from the stored ones; none when they agree or nothing is
// stored.
MetadataDifference metadataDifference(const ReadState& run, int fd, const TrailerEntry* stored);

}  // namespace vokra

#pragma once
// Stored grid layouts: everything the user can change in a GridBandLayout
// (band order, visibility and width; column band, row, index, visibility and
// width; sorting; grouping), written to one section of an INI store
// ("Layouts" unless told otherwise).
//
// Keys of the section:
//   Format=TcxGridBands             the banded format; a section without it is
//                                   not a layout this program can read
//   LayoutVersion=1
//   Band.<band id>=position=<n>;visible=<1|0>;width=<n>
//   Column.<name>=band=<id>;row=<0|1>;index=<n>;visible=<1|0>;width=<n>;
//                 sort=<none|asc|desc>;sortIndex=<n>;group=<n>
// Storing replaces these keys and keeps any other key of the section.
//
// Restoring is tolerant: bands and columns the layout does not have are
// ignored, those the store does not mention (and values that do not read)
// keep their design, and a column stored in another band than its designed
// one goes back to it (unless repairBands is false). Captions and fields
// are not stored. Nothing here throws; failures come back as false, and a
// failed restore leaves the layout as it was.

#include "platform/IniStore.h"

#include <QString>

class GridBandLayout;

extern const char *const kGridLayoutSection;   // "Layouts"
extern const char *const kGridLayoutFormat;    // "TcxGridBands"

// Writes the layout into the store (not saved to disk). False when a value
// could not be written.
bool StoreGridLayout(const GridBandLayout &layout, IniStore &store,
                     const QString &section = QString::fromLatin1(kGridLayoutSection));
// The format check: the store is readable and its section records the bands
// in the banded format.
bool StoredGridLayoutHasBands(const IniStore &store,
                              const QString &section = QString::fromLatin1(kGridLayoutSection));
// Restores from the store; false (layout unchanged) when the format check fails.
bool RestoreGridLayout(GridBandLayout &layout, const IniStore &store,
                       const QString &section = QString::fromLatin1(kGridLayoutSection), bool repairBands = true);

// The same on an INI file: stored and saved atomically; true when the file
// holds the layout afterwards. place: as IniStore's (a view file beside the
// schedule is never read or written through a link at its name).
bool SaveGridLayoutToFile(const GridBandLayout &layout, const QString &filePath,
                          const QString &section = QString::fromLatin1(kGridLayoutSection),
                          IniPlace place = IniPlace::Own);
bool RestoreGridLayoutFromFile(GridBandLayout &layout, const QString &filePath,
                               const QString &section = QString::fromLatin1(kGridLayoutSection),
                               bool repairBands = true, IniPlace place = IniPlace::Own);
// The same on a per-user key ("Software\Tarnwick\SavedLayoutA"), see IniStore::forKey.
bool SaveGridLayoutToKey(const GridBandLayout &layout, const QString &keyName,
                         const QString &section = QString::fromLatin1(kGridLayoutSection));
bool RestoreGridLayoutFromKey(GridBandLayout &layout, const QString &keyName,
                              const QString &section = QString::fromLatin1(kGridLayoutSection),
                              bool repairBands = true);

// Format check of a view file by its whole text: true when it mentions
// "TcxGridBand" anywhere (a file that cannot be read counts as empty; beside
// the schedule, so does anything but a regular file at the name).
bool GridLayoutFileMentionsBands(const QString &filePath, IniPlace place = IniPlace::Own);

// Readers of the hemisphere analysis files: the header and the time records.
//
// Every reader takes the format engine and the shared storage blocks first, then
// its own arguments. Report lines go to unit 6; inconsistent input ends the run
// through fio::stop() (a fio::RunEnd exception).
#pragma once

#include "fio/fio.hpp"
#include "readers/storage_blocks.hpp"

namespace veko {

/// What a file header yields to the run; the rest of it is checked, echoed or
/// passed over.
struct FileHeader {
  int njh = 0;     // length of the satmobs source list of every time record
  int numtot = 0;  // time records in the file
  int nloop = 0, mspall = 0, iflgaur = 0, ihppem = 0, i0prsz = 0, isolcn = 0;
  fio::Chars<8> label{};  // the solution line's label, "VEKO NH" or "VEKO SH" in the files seen
};

/// What a time record yields besides the storage blocks: its time entry (1..288),
/// date and time, and `isw`, the integer that ends its first parameter line (the
/// parameters themselves are in timval).
struct RecordHead {
  int ntime = 0, iyear = 0, imo = 0, ida = 0, ihr = 0, imin = 0;
  int isw = 0;
};

/// Reads the header of the file on `iunit` into `head`, checks its grid sizes
/// (stopping the run unless mcoef, ithtrns and lonmx match the built-in ones),
/// writes the sizes report and the header echo, sets botlat (from `iblat` when it
/// is 40 or more) and leaves the unit on the first time record.
void rdtveko(fio::Io& io, StorageBlocks& g, int iunit, int iblat, FileHeader& head);

/// Reads one time record into `head` and the storage blocks: head, counts, source
/// and index lists, then the parameter lines, the observation entries and the
/// gridded fields. `njh` is the length of the satmobs source list (FileHeader::njh);
/// `ida0` is the day of the record whose ntime is 1, kept by the caller. Counts
/// beyond their limits and impossible dates end the run after the head
/// echo, before anything is stored.
void rd1veko(fio::Io& io, StorageBlocks& g, int iunit, int njh, int& ida0, RecordHead& head);

/// Reads the seven parameter lines into time entry `ntime` (1..288) of timval and
/// `isw` from the end of line 1, and writes the parameter echo.
void rdparm(fio::Io& io, StorageBlocks& g, int iunit, int ntime, int& isw);

/// Reads the observation entries of a record, converting every field, and keeps
/// none of them: an entry with a line that fails is counted as damage. A count
/// below 1 reads nothing.
void rdobsv(fio::Io& io, StorageBlocks& g, int iunit, int nconobs, int nesobs, int nevobs, int nmgsta,
            int nsaobs);

/// Reads the row values and rows 0..30 of the 47 gridded fields; a row head out of
/// step with the row count is reported and stops the run.
void rdgrid(fio::Io& io, StorageBlocks& g, int iunit);

}  // namespace veko

// The format strings of the hemisphere file readers (rdveko.cpp), one per
// record layout they read. The fuzz target for formatted reads runs these same
// strings against arbitrary records.
#pragma once

#include <string_view>

namespace veko::formats {

/// The solution line: label, flags, loop and time counts, grid sizes.
inline constexpr std::string_view header_solution = "(A8,I3,8I2,6I4)";

/// The colatitude and magnetic-local-time tables.
inline constexpr std::string_view header_table = "(10F6.2)";

/// The flag iflgmg, the entry-list lengths and the fit limits.
inline constexpr std::string_view header_counts = "(4i3,4f5.2,1x,4f5.2,1x,3f6.1)";

/// The extra line when iflgmg is 1.
inline constexpr std::string_view header_magnetic = "(i3,i6,3i3,i3,i5,1x,a16,1x,a40)";

/// An entry of the nehem list.
inline constexpr std::string_view header_ehem_entry = "(i3,1x,a8,1x,a2,3f6.1,i3,1x,a16,4(1x,a1),i3,i6,i5,2i3,10f5.2)";

/// An entry of the ncsrc list.
inline constexpr std::string_view header_csrc_entry = "(i3,1x,a8,1x,a2,3f6.1,i3,1x,a16,4(1x,a1),i3,i6,i5,2i3,16f5.2)";

/// An entry of the njh list.
inline constexpr std::string_view header_jh_entry = "(i3,1x,a8,1x,a2,3f6.1,i3,1x,a16,2(3x,a1),i3,i6,i5,2i3,6f5.2)";

/// One of the 24 text lines that end the header.
inline constexpr std::string_view header_text = "(a130)";

/// The head of a time record: time, date and observation counts.
inline constexpr std::string_view record_head = "(I4,I5,4I3,5I4)";

/// The source and index list lengths.
inline constexpr std::string_view record_counts = "(5I5)";

/// A conobs or eobs source list.
inline constexpr std::string_view source_list = "(5(1X,A1,1X,A2,2F6.1))";

/// An index list of pairs.
inline constexpr std::string_view index_list = "(20I5)";

/// The satellite source list.
inline constexpr std::string_view satellite_list = "(5(3X,A2,2F6.1))";

/// Parameter line 1: solar wind values and isw.
inline constexpr std::string_view parm_line1 = "(F6.0,3F6.1,6F7.1,I3)";

/// Parameter line 2: hemispheric power values.
inline constexpr std::string_view parm_line2 = "(4f6.1,3f5.1)";

/// Parameter line 3: smpjl values.
inline constexpr std::string_view parm_line3 = "(4f7.1)";

/// Parameter line 4: potential model values.
inline constexpr std::string_view parm_line4 = "(7f6.1,3f7.1)";

/// Parameter line 5: clatdmn values.
inline constexpr std::string_view parm_line5 = "(7f6.2)";

/// Parameter line 6: potential model values.
inline constexpr std::string_view parm_line6 = "(6f7.1)";

/// Parameter line 7.
inline constexpr std::string_view parm_line7 = "(8f6.2)";

/// First line of a conobs entry.
inline constexpr std::string_view conobs_line1 = "(A8,I10,8F7.2,F8.3,3E12.4)";

/// Second line of a conobs entry.
inline constexpr std::string_view conobs_line2 = "(8x,3f7.2,f8.3,3f7.2,f8.3,4e12.4)";

/// An esobs entry.
inline constexpr std::string_view esobs_entry = "(A8,I10,8F7.2,2E12.4)";

/// An evobs entry.
inline constexpr std::string_view evobs_entry = "(A8,I10,10F7.2,4E12.4)";

/// A magnetometer station entry.
inline constexpr std::string_view magobs_entry = "(A8,4F7.2,3(3F7.0,2E12.4))";

/// A satellite observation entry.
inline constexpr std::string_view satobs_entry = "(A8,I10,4F7.2,8F9.2,4E12.4)";

/// A calcrow list of the gridded fields.
inline constexpr std::string_view grid_calcrow = "(10E12.5)";

/// The head of a grid row: its index and value.
inline constexpr std::string_view grid_row_head = "(i3,f7.2)";

/// One row of a gridded field.
inline constexpr std::string_view grid_row = "(10E12.4)";

}  // namespace veko::formats

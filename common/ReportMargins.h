#pragma once
// The margins of printed reports: the left margin in inches, the bottom
// margin in tenths of an inch.

constexpr double ReportLeftMargin = 0.5;
constexpr int ReportBottomMarginTenths = 4;

#!/usr/bin/perl
# Reads a workbook with Spreadsheet::ParseExcel and prints one line per cell:
# row, column, bold (0/1), horizontal alignment and the value (UTF-8, with
# tabs and line breaks escaped); the sheet name comes first.
use strict;
use warnings;
use Spreadsheet::ParseExcel;
use Encode qw(decode);

binmode STDOUT, ':encoding(UTF-8)';
my $book = Spreadsheet::ParseExcel->new->parse($ARGV[0]) or die Spreadsheet::ParseExcel->new->error() . "\n";
for my $sheet ($book->worksheets()) {
    print "sheet\t", $sheet->get_name(), "\n";
    my ($rmin, $rmax) = $sheet->row_range();
    for my $r ($rmin .. $rmax) {
        my $row = $sheet->{Cells}[$r] or next;
        for my $c (0 .. $#$row) {
            my $cell = $row->[$c] or next;
            my $fmt = $cell->get_format();
            my $v = $cell->unformatted();
            $v = '' unless defined $v;
            # The reader hands wide strings over as raw UTF-16BE.
            $v = decode('UTF-16BE', $v) if defined $cell->{Code} && $cell->{Code} eq 'ucs2';
            $v =~ s/\\/\\\\/g; $v =~ s/\t/\\t/g; $v =~ s/\n/\\n/g; $v =~ s/\r/\\r/g;
            print join("\t", $r, $c, ($fmt->{Font}{Bold} ? 1 : 0), $fmt->{AlignH}, $v), "\n";
        }
    }
}

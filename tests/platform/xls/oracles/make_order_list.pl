#!/usr/bin/perl
# Writes an order-list workbook with Spreadsheet::WriteExcel: a summary
# sheet, the order list (week header, jobs, day subtotals, a merged title, a
# merged cell, a comment and a link), a notes sheet with a defined name, and
# a print area. The formulas carry numeric cached results. A second
# argument "1904" makes a workbook counting dates from 1904.
use strict;
use warnings;
use Spreadsheet::WriteExcel;

my ($file, $mode) = @ARGV;
my $wb = Spreadsheet::WriteExcel->new($file) or die "cannot write $file\n";
$wb->set_1904() if defined $mode && $mode eq '1904';
my $summary = $wb->add_worksheet('Summary');
my $ws = $wb->add_worksheet('Order List');
my $notes = $wb->add_worksheet('Notes');
my $date = $wb->add_format(num_format => 'm/d/yy');
my $merge = $wb->add_format(align => 'center');

$notes->write(0, 0, 'Rate');
$notes->write(0, 1, 2.5);
$notes->write(1, 0, 'Other');
$notes->write(1, 1, 'text value');
$wb->define_name('Rate', '=Notes!$B$1');
# A function this program does not write back: read as its cached value.
$notes->write_formula(2, 1, '=ACOSH(2)', undef, 1.3169578969248166);

$ws->merge_range(0, 0, 0, 2, 'Order list', $merge);
my @head = ('Company', 'Color', 'Project', 'Hds');
$ws->write(1, $_, $head[$_]) for 0 .. 3;
$ws->write(1, 20, 'Job');
$ws->write(1, 21, 'Out Date');
$ws->write(3, 0, 'week of');

# Jobs of the target day in rows 5-12, their subtotal in row 13.
my $day = defined $mode && $mode eq '1904' ? 43538 : 45000;
my $sum = 0;
for my $k (0 .. 7) {
    my $r = 4 + $k;
    $ws->write($r, 0, "Cust $k");
    $ws->write($r, 1, 'red');
    $ws->write($r, 3, $k + 1);
    $sum += $k + 1;
    $ws->write($r, 20, "J10$k");
    $ws->write($r, 21, $day, $date);
}
$ws->write_formula(12, 3, '=SUM(D5:D12)', undef, $sum);
$ws->write_formula(12, 4, '=IF(D13>10,1,0)', undef, 1);
$ws->write_formula(12, 5, '=$D$13*2', undef, $sum * 2);
$ws->write_formula(12, 6, '=D13*Rate', undef, $sum * 2.5);
# A later day in rows 14-15, its subtotal in row 16.
$ws->write(13, 0, 'Later 1');
$ws->write(13, 3, 7);
$ws->write(13, 21, $day + 1, $date);
$ws->merge_range(13, 22, 13, 23, 'loose', $merge);
$ws->write(14, 0, 'Later 2');
$ws->write(14, 3, 8);
$ws->write(14, 21, $day + 1, $date);
$ws->write_comment(14, 20, 'check this job');
$ws->write_url(14, 25, 'http://example.com/job', 'link');
$ws->write_formula(15, 3, '=SUM(D14:D15)', undef, 15);
$ws->write_formula(3, 3, '=D13+D16', undef, $sum + 15);
$ws->write_formula(3, 1, '=B5', undef, 0);
$ws->print_area(0, 0, 20, 28);
$ws->set_row(13, 30);
$ws->set_h_pagebreaks(16);

$summary->write(0, 0, 'Week total');
$summary->write_formula(0, 1, q{='Order List'!D4}, undef, $sum + 15);
$summary->write_formula(1, 1, q{='Order List'!$D$13+Notes!B1}, undef, $sum + 2.5);
$summary->write_formula(2, 1, '=B1-B2', undef, 12.5);
$summary->write_formula(3, 1, '=SUM(B1:B2)', undef, 2 * $sum + 17.5);
$summary->write(4, 0, 'Flag');
$summary->write(4, 1, 1);
$wb->close() or die "cannot close $file\n";

#!/usr/bin/env python3
# Writes a workbook with xlwt: "Sheet1" with text, whole and real numbers,
# a date, a Boolean and formulas (cached as empty text), and "Sheet2".
import datetime
import sys

import xlwt

book = xlwt.Workbook()
s1 = book.add_sheet("Sheet1")
s2 = book.add_sheet("Sheet2")
dates = xlwt.easyxf(num_format_str="m/d/yy")
s1.write(0, 0, "name")
s1.write(0, 1, 42)
s1.write(0, 2, 2.75)
s1.write(1, 0, datetime.date(2023, 3, 15), dates)
s1.write(1, 1, True)
s1.write(2, 0, xlwt.Formula("B1+C1"))
s1.write(2, 1, xlwt.Formula("SUM(B1:C1)"))
s1.write(2, 2, xlwt.Formula("Sheet2!A1*2"))
s1.write(3, 0, "", xlwt.easyxf("font: bold on"))
s2.write(0, 0, 10)
s2.write(0, 1, "second")
book.save(sys.argv[1])

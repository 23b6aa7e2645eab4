"""Day numbers and date texts: the static methods date_to_julian,
julian_to_ymd and parse_date."""

import datetime

import pytest

from ovikel import KelFile

INVALID_DAY = -2147483648


@pytest.mark.parametrize(
    "text, day",
    [
        ("31DEC1899", 0),
        ("01JAN1900", 1),
        ("01MAR1900", 60),
        ("01JAN2000", 36525),
        ("01MAR2000", 36585),
        ("29FEB2024", 45350),
        ("01JAN1970", 25568),
        # months and days outside their ranges fold and count on
        ("2000/13/1", 36891),
        ("2000/0/1", 36494),
        ("2000/1/0", 36524),
        ("2000/2/30", 36585),
        ("29FEB1900", 60),
        ("2000/-1/1", 36464),  # 1 November 1999
        ("2000/24/1", 37225),  # 1 December 2001
        ("2000/-12/1", 36129),  # 1 December 1998
        # the format's count for years 4 and earlier is one day later
        ("1JAN001", -693593),
        ("1JAN000", -693959),
        ("1JAN-01", -694324),
        ("31DEC004", -692133),
        ("1JAN005", -692133),
    ],
)
def test_date_to_julian_day_numbers(text, day):
    assert KelFile.date_to_julian(text) == day


@pytest.mark.parametrize(
    "day, ymd",
    [
        (0, (1899, 12, 31)),
        (1, (1900, 1, 1)),
        (60, (1900, 3, 1)),
        (36525, (2000, 1, 1)),
        (45350, (2024, 2, 29)),
        (-692133, (5, 1, 1)),
        (-692134, (4, 12, 30)),
        (-693959, (0, 1, 1)),
        (-693960, (-1, 12, 31)),
    ],
)
def test_julian_to_ymd(day, ymd):
    assert KelFile.julian_to_ymd(day) == ymd


def test_julian_to_ymd_matches_the_gregorian_calendar():
    # From 1 January of year 5 on, day numbers are the proleptic Gregorian
    # count from 31 December 1899.
    base = datetime.date(1899, 12, 31)
    for ordinal in range(datetime.date(5, 1, 1).toordinal(), datetime.date(9999, 12, 31).toordinal(), 997):
        date = datetime.date.fromordinal(ordinal)
        n = (date - base).days
        assert KelFile.julian_to_ymd(n) == (date.year, date.month, date.day)
        assert KelFile.date_to_julian(date.isoformat()) == n


@pytest.mark.parametrize("n", [-2147483648, -2147483647, -2000000000, 2000000000, 2147483646, 2147483647])
def test_julian_to_ymd_of_extreme_day_numbers_returns(n):
    year, month, day = KelFile.julian_to_ymd(n)
    assert 1 <= month <= 12


MONTHS = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC"


def month_text(y, m, d):
    # At least three characters of year, so no two-digit rule applies.
    return f"{d}{MONTHS[3 * m - 3:3 * m]}{y:03d}"


@pytest.mark.parametrize("n", [-2118000000, -692133, -1000, 1, 2118000000])
def test_round_trip_in_the_meaningful_range(n):
    for k in range(n, n + 800):
        y, m, d = KelFile.julian_to_ymd(k)
        assert 1 <= m <= 12 and 1 <= d <= 31
        assert KelFile.date_to_julian(month_text(y, m, d)) == k


def test_no_day_number_gives_the_last_day_of_year_4():
    assert [KelFile.julian_to_ymd(n) for n in range(-692136, -692131)] == [
        (4, 12, 28), (4, 12, 29), (4, 12, 30), (5, 1, 1), (5, 1, 2)
    ]


@pytest.mark.parametrize(
    "text, ymd",
    [
        # month-name form
        ("01JAN2000", (2000, 1, 1)),
        ("  15mar1999 ", (1999, 3, 15)),
        ("JAN2000", (2000, 1, 1)),
        ("1JAN00", (2000, 1, 1)),
        ("1JAN49", (2049, 1, 1)),
        ("1JAN50", (1950, 1, 1)),
        ("1JAN99", (1999, 1, 1)),
        ("1JAN099", (99, 1, 1)),
        ("1jan-5", (1995, 1, 1)),
        ("31dec-4713", (-4713, 12, 31)),
        ("+7OCT+2001", (2001, 10, 7)),
        ("007JUL2000", (2000, 7, 7)),
        ("\t\u3000 01feb2000\u2029\u00a0", (2000, 2, 1)),
        ("45JUN2000", (2000, 6, 45)),
        # ISO form
        ("2000-01-15", (2000, 1, 15)),
        ("2000-01-15T10:30:00", (2000, 1, 15)),
        ("2000-01-15 XYZ", (2000, 1, 15)),
        # separated forms
        ("2000-1-5", (2000, 1, 5)),
        ("12-31-99", (1999, 12, 31)),
        ("1/15/2000", (2000, 1, 15)),
        ("1/15/49", (2049, 1, 15)),
        ("1/15/50", (1950, 1, 15)),
        ("1/15/-3", (1997, 1, 15)),
        ("1/15/100", (100, 1, 15)),
        ("2000/01/15", (2000, 1, 15)),
        ("15/1/2000", (2000, 15, 1)),
        ("32/1/5", (32, 1, 5)),
        ("1/2/2147483647", (2147483647, 1, 2)),
    ],
)
def test_parse_date(text, ymd):
    assert KelFile.parse_date(text) == ymd


@pytest.mark.parametrize(
    "text",
    [
        "",
        "   ",
        "01JAN",
        "15JANUARY2000",
        "DECJAN",  # JAN decides, and its day text DEC is not a number
        "1//2000",
        "1/2/3/4",
        "20000115",
        "1/ 2/2000",
        "1/2/2147483648",
        "1/2/+",
        "1/2/--5",
        "2000-0x-15",  # ISO shape: no other form is tried
        "2000-01-1\u00e9",
        "\u0661/2/2000",  # digits other than ASCII are not numbers
        "01 JAN 2000",
        "1-2/2000",  # '/' is the separator: two pieces
        "hello",
    ],
)
def test_parse_date_refuses(text):
    assert KelFile.parse_date(text) is None
    assert KelFile.date_to_julian(text) == INVALID_DAY


@pytest.mark.parametrize(
    "text, ymd",
    [
        ("1sep2000", (2000, 9, 1)),
        ("1\u017fep2000", (2000, 9, 1)),  # long s upper-cases to S
        ("1\u017fep00", (2000, 9, 1)),
        ("1JAN2000\u00df", None),  # sharp s becomes SS in the year text
        ("\u00df1/2/2000", None),
        ("1\uff4a\uff41\uff4e2000", None),  # full-width letters stay full-width
        ("\u3000\u00a001feb2000\u2029\u0085", (2000, 2, 1)),  # White_Space is trimmed
        ("\u200b01FEB2000", None),  # a zero-width space is not White_Space
        ("01FEB2000\x00", None),  # nor is U+0000
    ],
)
def test_parse_date_unicode(text, ymd):
    assert KelFile.parse_date(text) == ymd


def test_date_to_julian():
    assert KelFile.date_to_julian("01JAN1900") == 1
    assert KelFile.date_to_julian("not a date") == INVALID_DAY


@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda: KelFile.date_to_julian(5), TypeError),
        (lambda: KelFile.parse_date(None), TypeError),
        (lambda: KelFile.julian_to_ymd("1"), TypeError),
        (lambda: KelFile.julian_to_ymd(1.0), TypeError),
        (lambda: KelFile.julian_to_ymd(2147483648), OverflowError),
        (lambda: KelFile.julian_to_ymd(-2147483649), OverflowError),
        (lambda: KelFile.parse_date("\udcff"), UnicodeEncodeError),
        (lambda: KelFile.parse_date(), TypeError),
    ],
)
def test_argument_errors(call, exc):
    with pytest.raises(exc):
        call()


def test_argument_error_names_the_parameter():
    with pytest.raises(TypeError, match=r"^argument 'date': "):
        KelFile.date_to_julian(b"01JAN2000")
    with pytest.raises(TypeError, match=r"^argument 'julian': "):
        KelFile.julian_to_ymd("1")


def test_static_methods_work_on_a_closed_handle(path):
    kel = KelFile.create(path)
    kel.close()
    assert kel.date_to_julian(date="01JAN2000") == 36525
    assert kel.julian_to_ymd(julian=36525) == (2000, 1, 1)
    assert kel.parse_date(date="2000-01-15") == (2000, 1, 15)
    assert KelFile.julian_to_ymd(True) == (1900, 1, 1)

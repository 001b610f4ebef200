/*
 * Shared helpers for paths, command-line switches, text conversions and a date-time value kept as
 * a double: whole days counted from 30 December 1899, plus the time of day as a fraction.
 * DateTimeOf and WallClock turn calendar fields into that number, and SplitDateTime turns it back.
 * Every conversion, formatting and parsing routine goes through this pair. Formatting has one
 * engine, Format, fed either the system locale's separators and AM/PM texts or fixed ones, so the
 * fixed text written by WallClockText and DateTimeToUTCText reads back. The program folder is one
 * lazily built string guarded by a mutex.
 */
#include "common/uOVUtils.h"

#include "common/uOVClock.h"
#include "platform/FileModes.h"
#include "platform/FileVersion.h"
#include "platform/OsVersion.h"
#include "platform/Process.h"

#include <cmath>
#include <mutex>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace uOVUtils {

namespace {
// Native separator: '\\' on Windows and '/' elsewhere; it is the one every path helper here
// appends.
const QChar Sep = QDir::separator();
// Day 0 of the double date-time value; only its date is used, never its time or zone.
const QDateTime Epoch(QDate(1899, 12, 30), QTime(0, 0));
constexpr double MSecsPerDay = 86400000.0;

// The C locale offers no useful regional symbols, so callers fall back to the fixed '/', ':', AM
// and PM for it.
bool IsCLocale() {
    const QLocale l = QLocale::system();
    return l.language() == QLocale::C || l.name() == QLatin1String("C");
}

// First character of a regional format that is not part of a field.
QString SeparatorIn(const QString& AFormat, const QString& AFallback) {
    // Letters are format fields, and spaces and apostrophes are padding or quoting: "dd.MM.yyyy"
    // gives ".", and a format made only of letters and spaces gives AFallback.
    for (QChar c : AFormat)
        if (!c.isLetter() && c != QLatin1Char(' ') && c != QLatin1Char('\''))
            return QString(c);
    return AFallback;
}

TDateTime DateTimeOf(const QDateTime& ADateTime) {
    // Count calendar days and clock time, not elapsed seconds, so that the
    // value means the same wall-clock time in any zone.
    const qint64 days = Epoch.date().daysTo(ADateTime.date());
    // Fraction of a day: 18:00 is 64800000 ms, which is 0.75.
    const double time = ADateTime.time().msecsSinceStartOfDay() / MSecsPerDay;
    // For a negative day, the time fraction still counts forward from that day's midnight, so it
    // is subtracted: day -1 at 06:00 becomes -1.25, not -0.75.
    return days >= 0 ? days + time : days - time;
}

void SplitDateTime(TDateTime AValue, QDate& ADate, QTime& ATime) {
    // trunc, not floor, so -1.25 splits into day -1 and fraction 0.25, the way DateTimeOf built
    // it.
    const double whole = std::trunc(AValue);
    // Round to the millisecond, carrying into the day where needed.
    qint64 ms = std::llround(std::fabs(AValue - whole) * MSecsPerDay);
    qint64 day = static_cast<qint64>(whole);
    // A fraction such as 0.9999999999 rounds to a full 86400000 ms; that becomes midnight one day
    // further from zero, upward for positive values and downward for negative ones.
    if (ms >= static_cast<qint64>(MSecsPerDay)) {
        ms -= static_cast<qint64>(MSecsPerDay);
        day += AValue < 0 ? -1 : 1;
    }
    ADate = Epoch.date().addDays(day);
    // ms is now below 86400000, so it fits an int and gives a valid time.
    ATime = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}
} // namespace

namespace {
// The program folder, read and changed under ExeDirLock only.
std::mutex ExeDirLock;
// Built on the first call: the executable's folder, or the current directory when the platform
// returns no path, in native separators with one trailing separator.
QString& ExeDirValue() {
    static QString dir = [] {
        const QString exe = QString::fromStdString(platform::ExecutablePath());
        return WithTrailingBackslash(QDir::toNativeSeparators(
            exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath()));
    }();
    return dir;
}
} // namespace

// Returns a copy taken under the lock, so a concurrent SetExeDir is never seen half written.
QString ExeDir() {
    std::lock_guard lock(ExeDirLock);
    return ExeDirValue();
}

// Stores AValue exactly as given, without adding a trailing separator; later ExeDir calls return
// it.
void SetExeDir(const QString& AValue) {
    std::lock_guard lock(ExeDirLock);
    ExeDirValue() = AValue;
}

namespace {
// '/' everywhere; on Windows '\\' too, which is the one added.
bool IsSeparator(QChar AChar) {
    // Where Sep is '/', both tests are the same.
    return AChar == QLatin1Char('/') || AChar == Sep;
}
} // namespace

// Empty text stays empty rather than becoming a root; text already ending in '/' or the native
// separator comes back unchanged.
QString WithTrailingBackslash(const QString& AText) {
    if (AText.isEmpty() || IsSeparator(AText.back()))
        return AText;
    return AText + Sep;
}

// The first part is kept as given; each later part loses one leading separator and is joined with
// exactly one, so {"logs/", "/a.txt"} gives "logs/a.txt". An empty first part yields a leading
// separator, and an empty list yields an empty string.
QString JoinPath(std::initializer_list<QString> AParts) {
    auto it = AParts.begin();
    if (it == AParts.end())
        return {};
    QString result = *it;
    for (++it; it != AParts.end(); ++it) {
        QString part = *it;
        if (!part.isEmpty() && IsSeparator(part.front()))
            part.remove(0, 1);
        if (result.isEmpty() || !IsSeparator(result.back()))
            result += Sep;
        result += part;
    }
    return result;
}

QString GetFileVersionText(const QString& APath) {
    return QString::fromStdString(platform::ReadFileVersion(APath.toStdString()));
}

bool SplitFileVersion(const QString& AVersion, QString& AMajorMinor, QString& ARelease) {
    AMajorMinor = AVersion;
    ARelease.clear();
    const int last = AVersion.lastIndexOf(QLatin1Char('.'));
    if (last < 0)
        return false;
    const QString head = AVersion.left(last);
    const int dot = head.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    AMajorMinor = head.left(dot);
    ARelease = head.mid(dot + 1);
    return true;
}

// Pads on the left to ALength, or cuts to the first ALength characters: ("7", 3, '0') gives "007"
// and ("12345", 3) gives "123". Every failure, the negative length included, leaves as
// ELPadException with the message prefixed.
QString LPad(const QString& AText, int ALength, QChar ACh) {
    try {
        if (ALength < 0)
            throw Exception(QStringLiteral("Invalid negative length passed in call to LPAD()"));
        if (ALength < AText.length())
            return AText.left(ALength);
        return QString(ALength - AText.length(), ACh) + AText;
    } catch (const std::exception& E) {
        throw ELPadException(QStringLiteral("Exception in LPad: ") + ExceptionMessage(E));
    }
}

// Trimmed and case-blind: "-1" is true, and so is any text starting with 1, T or Y. So "yes",
// "True" and "10" are true, while "0", "no" and empty text are false.
bool TextToBool(const QString& AText) {
    const QString t = AText.trimmed().toUpper();
    if (t.isEmpty())
        return false;
    if (t == QLatin1String("-1"))
        return true;
    const QChar c = t.at(0);
    return c == QLatin1Char('1') || c == QLatin1Char('T') || c == QLatin1Char('Y');
}

TDateTime Now() {
    return ToDateTime(Clock().Now());
}

// floor drops the time of day, leaving midnight of the current local day.
TDateTime Date() {
    return std::floor(Now());
}

// Converted to local time first, so the number holds the local calendar day and clock time
// whatever zone ADateTime carried.
TDateTime ToDateTime(const QDateTime& ADateTime) {
    return DateTimeOf(ADateTime.toLocalTime());
}

// The result is a local-time QDateTime showing the stored wall clock.
QDateTime ToQDateTime(TDateTime AValue) {
    QDate d;
    QTime t;
    SplitDateTime(AValue, d, t);
    return QDateTime(d, t);
}

int DayOfWeek(TDateTime AValue) {
    QDate d;
    QTime t;
    SplitDateTime(AValue, d, t);
    // Shifts to Sunday = 1 through Saturday = 7: Sunday gives 7 % 7 + 1 = 1, and Monday gives 1 %
    // 7 + 1 = 2.
    return d.dayOfWeek() % 7 + 1; // Qt: Monday = 1 ... Sunday = 7
}

QString DateSeparator() {
    return IsCLocale() ? QStringLiteral("/")
                       : SeparatorIn(QLocale::system().dateFormat(QLocale::ShortFormat), "/");
}

QString TimeSeparator() {
    return IsCLocale() ? QStringLiteral(":")
                       : SeparatorIn(QLocale::system().timeFormat(QLocale::ShortFormat), ":");
}

QString TimeAMString() {
    // An empty system text falls back too, so the result is never empty.
    const QString s = IsCLocale() ? QString() : QLocale::system().amText();
    return s.isEmpty() ? QStringLiteral("AM") : s;
}

QString TimePMString() {
    const QString s = IsCLocale() ? QString() : QLocale::system().pmText();
    return s.isEmpty() ? QStringLiteral("PM") : s;
}

namespace {
struct TFormatSymbols {
    QString DateSeparator, TimeSeparator, AM, PM;
};

// Tokens are matched case-blind and longest first at each position, so "yyyy" wins over "yy" and
// "mm" over "m"; "m" is the month and "n" the minute. There is no quoting: other characters are
// copied one at a time, and any letter that starts a token is always replaced.
QString Format(const QString& APattern, TDateTime AValue, const TFormatSymbols& ASymbols) {
    QDate d;
    QTime t;
    SplitDateTime(AValue, d, t);
    // Any "ampm" anywhere in the pattern switches every hour field to 12-hour form: hour 0 shows
    // as 12 and hour 13 as 1.
    const bool twelveHour = APattern.contains(QLatin1String("ampm"), Qt::CaseInsensitive);
    const int hour = twelveHour ? (t.hour() % 12 == 0 ? 12 : t.hour() % 12) : t.hour();
    auto num = [](int v, int width) {
        return QString::number(v).rightJustified(width, '0');
    };

    QString out;
    for (int i = 0; i < APattern.length();) {
        const QStringView rest = QStringView(APattern).mid(i);
        auto take = [&](const char* token) {
            const int n = static_cast<int>(qstrlen(token));
            if (!rest.startsWith(QLatin1String(token), Qt::CaseInsensitive))
                return false;
            i += n;
            return true;
        };
        if (take("yyyy"))
            out += num(d.year(), 4);
        else if (take("yy"))
            out += num(d.year() % 100, 2);
        else if (take("mm"))
            out += num(d.month(), 2);
        else if (take("m"))
            out += QString::number(d.month());
        else if (take("dd"))
            out += num(d.day(), 2);
        else if (take("d"))
            out += QString::number(d.day());
        else if (take("hh"))
            out += num(hour, 2);
        else if (take("h"))
            out += QString::number(hour);
        else if (take("nn"))
            out += num(t.minute(), 2);
        else if (take("n"))
            out += QString::number(t.minute());
        else if (take("ss"))
            out += num(t.second(), 2);
        else if (take("s"))
            out += QString::number(t.second());
        else if (take("zzz"))
            out += num(t.msec(), 3);
        else if (take("ampm"))
            out += t.hour() < 12 ? ASymbols.AM : ASymbols.PM;
        else if (take("/"))
            out += ASymbols.DateSeparator;
        else if (take(":"))
            out += ASymbols.TimeSeparator;
        else
            out += APattern.at(i++);
    }
    return out;
}
} // namespace

// Reads the system locale's separators and AM/PM texts afresh on each call; text meant to be read
// back uses FormatDateTimeFixed instead.
QString FormatDateTime(const QString& APattern, TDateTime AValue) {
    return Format(APattern, AValue,
                  {DateSeparator(), TimeSeparator(), TimeAMString(), TimePMString()});
}

QString FormatDateTimeFixed(const QString& APattern, TDateTime AValue) {
    return Format(
        APattern, AValue,
        {QStringLiteral("/"), QStringLiteral(":"), QStringLiteral("AM"), QStringLiteral("PM")});
}

// Same counting as DateTimeOf, from separate fields and with no zone involved.
TDateTime WallClock(QDate ADate, QTime ATime) {
    const qint64 days = Epoch.date().daysTo(ADate);
    const double time = ATime.msecsSinceStartOfDay() / MSecsPerDay;
    return days >= 0 ? days + time : days - time;
}

// Fixed symbols keep the text in the one layout ParseWallClockText accepts.
QString WallClockText(TDateTime AValue) {
    return FormatDateTimeFixed(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), AValue);
}

// Accepts only the exact layout WallClockText writes, after trimming. Impossible fields such as
// month 13 or hour 24 fail the QDate/QTime validity check, and on false AValue is left as it was.
bool ParseWallClockText(const QString& AText, TDateTime& AValue) {
    static const QRegularExpression layout(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})$)"));
    const QRegularExpressionMatch m = layout.match(AText.trimmed());
    if (!m.hasMatch())
        return false;
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime t(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                  m.captured(7).toInt());
    if (!d.isValid() || !t.isValid())
        return false;
    AValue = WallClock(d, t);
    return true;
}

// Minutes to add to local time to reach UTC: a zone at UTC+2 has an offset of 7200 s and gives
// -120. It is taken at the clock's current instant, so it follows daylight saving.
int UTCBiasMinutes() {
    const QDateTime now = Clock().Now();
    return -QTimeZone::systemTimeZone().offsetFromUtc(now) / 60;
}

// AValue is read as local wall-clock time; the result is the UTC wall-clock time of that instant.
TDateTime LocalToUTC(TDateTime AValue) {
    return DateTimeOf(ToQDateTime(AValue).toUTC());
}

// The reverse of LocalToUTC: AValue is read as UTC and the local wall clock is returned.
TDateTime UTCToLocal(TDateTime AValue) {
    QDate d;
    QTime t;
    SplitDateTime(AValue, d, t);
    return DateTimeOf(QDateTime(d, t, Qt::UTC).toLocalTime());
}

QString DateTimeToUTCText(TDateTime AValue) {
    return FormatDateTimeFixed(QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz"), LocalToUTC(AValue));
}

TDateTime UTCTextToDateTime(const QString& AText) {
    // A ":" before the milliseconds is what earlier versions wrote where the
    // time separator is "."; read it too, so that such a value is not lost.
    static const QRegularExpression layout(QStringLiteral(
        R"(^\s*(\d{1,4})-(\d{1,2})-(\d{1,2})(?:\s+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:[.:](\d{1,3}))?)?)?\s*$)"));
    const auto m = layout.match(AText);
    // Unreadable or impossible text gives 0, the same value as day 0 at midnight.
    if (!m.hasMatch())
        return 0;
    // Fields are taken as written: a one- or two-digit year stays that year.
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Fractional seconds are padded on the right, so ".5" is 500 ms and ".05" is 50 ms.
    QString ms = m.captured(7);
    const QTime t(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                  ms.isEmpty() ? 0 : ms.leftJustified(3, '0').toInt());
    if (!d.isValid() || !t.isValid())
        return 0;
    // The parsed fields are the UTC wall clock; this converts them to the local one.
    return UTCToLocal(DateTimeOf(QDateTime(d, t)));
}

// Matches the first argument that starts with one of ASwitchChars (any first character when
// ASwitchChars is empty) and then has a name, the first ':' or '=', and a non-empty value. So
// "-loglevel=5" gives "5" for the name loglevel; the result is empty when nothing matches.
QString GetCmdLineSwitchValue(const QString& AName, const QString& ASwitchChars, bool AIgnoreCase) {
    const Qt::CaseSensitivity cs = AIgnoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (const std::string& raw : platform::CommandLineArguments()) {
        const QString arg = QString::fromLocal8Bit(raw.c_str());
        if (arg.isEmpty())
            continue;
        if (!ASwitchChars.isEmpty() && !ASwitchChars.contains(arg.at(0)))
            continue;
        int sep = -1;
        for (int i = 1; i < arg.length(); ++i)
            if (arg.at(i) == QLatin1Char(':') || arg.at(i) == QLatin1Char('=')) {
                sep = i;
                break;
            }
        if (sep < 0 || sep == arg.length() - 1)
            continue;
        if (arg.mid(1, sep - 1).compare(AName, cs) == 0)
            return arg.mid(sep + 1);
    }
    return {};
}

// Only a bare switch counts: '-' or '/' followed by exactly AName, case-blind, so "-runonce=1"
// does not count.
bool FindCmdLineSwitch(const QString& AName) {
    for (const std::string& raw : platform::CommandLineArguments()) {
        const QString arg = QString::fromLocal8Bit(raw.c_str());
        if (arg.length() > 1 && (arg.at(0) == QLatin1Char('-') || arg.at(0) == QLatin1Char('/')) &&
            arg.mid(1).compare(AName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The name is picked from the family and the version numbers as listed; any combination not listed
// becomes "Windows?" with build 0. For the 9x family only the low 16 bits of the build are shown,
// and a 'B' or 'C' service pack with a minor below 10 matches no name. An unknown family gives
// just the name and version, with no build.
QString WindowsVersionText(TPlatformFamily AFamily, int AMajor, int AMinor, int ABuild,
                           const QString& AServicePack) {
    QString name;
    bool classified = true;
    int build = ABuild;
    switch (AFamily) {
    case TPlatformFamily::Windows9x: {
        const QString sp = AServicePack.trimmed().toUpper();
        const QChar letter = sp.isEmpty() ? QChar() : sp.at(0);
        build = ABuild & 0xFFFF;
        if (AMinor < 10 && letter != QLatin1Char('B') && letter != QLatin1Char('C'))
            name = QStringLiteral("Windows 95");
        else if (AMinor >= 10 && AMinor <= 89)
            name = QStringLiteral("Windows 98");
        break;
    }
    case TPlatformFamily::WindowsNT:
        if (AMajor == 4)
            name = QStringLiteral("Windows NT");
        else if (AMajor == 5 && AMinor == 0)
            name = QStringLiteral("Windows 2000");
        else if (AMajor == 5 && AMinor == 1)
            name = QStringLiteral("Windows XP");
        else if (AMajor == 5 && AMinor == 2)
            name = QStringLiteral("Windows 2003");
        else if (AMajor == 6)
            name = QStringLiteral("Windows 7");
        else if (AMajor == 7)
            name = QStringLiteral("Windows 8");
        else if (AMajor == 10)
            name = QStringLiteral("Windows 10");
        break;
    default:
        classified = false;
    }
    if (name.isEmpty()) {
        name = QStringLiteral("Windows?");
        build = 0;
    }
    if (!classified)
        return QString::asprintf("%s %d.%d", qPrintable(name), AMajor, AMinor);
    if (!AServicePack.isEmpty())
        return QString::asprintf("%s %d.%d (Build %d: %s)", qPrintable(name), AMajor, AMinor, build,
                                 qPrintable(AServicePack));
    return QString::asprintf("%s %d.%d (Build %d)", qPrintable(name), AMajor, AMinor, build);
}

// Uses the platform's own name and description, with "Unknown" for an empty name.
QString WindowsVersionText() {
    const platform::OsVersion v = platform::CurrentOsVersion();
    const QString name = QString::fromStdString(v.name.empty() ? "Unknown" : v.name);
    const QString description = QString::fromStdString(v.description);
    if (!description.isEmpty())
        return QString::asprintf("%s %d.%d (Build %d: %s)", qPrintable(name), v.major, v.minor,
                                 v.build, qPrintable(description));
    return QString::asprintf("%s %d.%d (Build %d)", qPrintable(name), v.major, v.minor, v.build);
}

bool RestrictToOwnerAndGroup(const QString& APath) {
    return platform::RestrictToOwnerAndGroup(APath.toStdString());
}

// An existing folder is accepted as it is, with its permissions unchanged. Otherwise all missing
// parent folders are created, but only the last one is restricted.
bool MakeOwnerGroupFolder(const QString& APath) {
    if (QFileInfo(APath).isDir())
        return true;
    if (!QDir().mkpath(APath))
        return false;
    return RestrictToOwnerAndGroup(APath);
}

} // namespace uOVUtils

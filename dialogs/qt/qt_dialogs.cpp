/*
 * Drives QFileDialog and QColorDialog from the platform's records and turns Qt's answers back into
 * them. Open and save share one routine, which sets up the dialog, blocks in exec and writes path,
 * title and filter index back only after a confirmed choice. Showing a dialog first clears the
 * stored error code, so LastExtendedError speaks of the latest dialog; the title, colour and
 * program name queries leave it alone. The folder of the last accepted choice stays in the object
 * and is where the next file dialog starts if its record names none.
 */
#include "dialogs/qt/qt_dialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPalette>
#include <QThread>
#include <QWidget>

namespace velmora::dialogs {
namespace {

// Qt widgets can only be made on the GUI thread of a QApplication.
bool CanShowDialogs() {
  // The cast gives null for a plain QCoreApplication as well as for no application at all, so a
  // console program gets an error code instead of an abort in a widget's constructor.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  return app != nullptr && QThread::currentThread() == app->thread();
}

QWidget* OwnerWidget(std::int32_t hwnd) {
  if (hwnd == 0 || hwnd == -1) return nullptr;
  // Going through the unsigned type keeps a handle with its top bit set from being sign-extended
  // into a wider WId: -2 becomes 0xFFFFFFFE.
  return QWidget::find(static_cast<WId>(static_cast<std::uint32_t>(hwnd)));
}

QString FromBuffer(const std::string& buffer) {
  return QFile::decodeName(QByteArray(buffer.c_str()));  // up to the first NUL
}

std::string ToText(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The text before a name filter's "(patterns)": what the combo box shows with
// HideNameFilterDetails.
QString Description(const QString& name_filter) {
  // The last parenthesis counts, since a description may hold its own: "Text (old) (*.txt)" gives
  // "Text (old)".
  const qsizetype open = name_filter.lastIndexOf(QLatin1Char('('));
  return open < 0 ? name_filter : name_filter.left(open).trimmed();
}

}  // namespace

QStringList NameFiltersFromPlatformFilter(std::string_view filter) {
  QStringList out;
  std::size_t pos = 0;
  auto next = [&]() {
    // A last text without a NUL ends at the end of the filter. pos then becomes size + 1, which
    // tells the loop below that no NUL was found.
    const std::size_t end = std::min(filter.find('\0', pos), filter.size());
    const std::string_view piece = filter.substr(pos, end - pos);
    pos = end + 1;
    return QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size()));
  };
  while (pos < filter.size()) {
    const QString description = next();
    // An empty description is the extra NUL that closes the list. A description that ran to the
    // end has no pattern text after it, and another next() would call substr beyond the end, which
    // throws.
    if (description.isEmpty() || pos > filter.size()) break;
    const QString patterns = next();
    QStringList qt_patterns;
    for (const QString& p : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      const QString pattern = p.trimmed();
      if (pattern.isEmpty()) continue;
      // Windows' "*.*" matches every name, "README" included; Qt's would need a dot.
      qt_patterns << (pattern == QLatin1String("*.*") ? QStringLiteral("*") : pattern);
    }
    if (qt_patterns.isEmpty()) break;
    // "Text", NUL, "*.txt; *.md", NUL becomes "Text (*.txt *.md)".
    out << description + QLatin1String(" (") + qt_patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return out;
}

QColor ColorFromColorRef(ColorValue value) {
  const auto v = static_cast<std::uint32_t>(value);
  // Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255. The top byte is
  // ignored.
  return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

ColorValue ColorRefFromColor(const QColor& color) {
  const QColor rgb = color.toRgb();
  // The reverse packing: red 255, green 128, blue 0 gives 0x000080FF.
  return static_cast<ColorValue>(static_cast<std::uint32_t>(rgb.red()) | static_cast<std::uint32_t>(rgb.green()) << 8 |
                                 static_cast<std::uint32_t>(rgb.blue()) << 16);
}

std::int32_t QtDialogs::OpenFileDialog(OpenFileNameRecord& record) { return RunFileDialog(record, false); }

std::int32_t QtDialogs::SaveFileDialog(OpenFileNameRecord& record) { return RunFileDialog(record, true); }

// A cancel and a failure both return 0; only last_error_ tells them apart, staying 0 after a
// cancel.
std::int32_t QtDialogs::RunFileDialog(OpenFileNameRecord& record, bool save) {
  last_error_ = 0;
  if (!CanShowDialogs()) {
    last_error_ = CDERR_INITIALIZATION;
    return 0;
  }

  QFileDialog dialog(OwnerWidget(record.hwndOwner));
  QFileDialog::Options options = QFileDialog::HideNameFilterDetails;
  if (!options_.native_dialogs) options |= QFileDialog::DontUseNativeDialog;
  // Qt asks before replacing a file unless told otherwise, so it is the missing flag that needs an
  // option.
  if (save && (record.Flags & OFN_OVERWRITEPROMPT) == 0) options |= QFileDialog::DontConfirmOverwrite;
  // setOptions replaces the whole set, so the options are gathered first. Qt wants
  // DontUseNativeDialog set before the dialog's other properties.
  dialog.setOptions(options);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (save) {
    dialog.setFileMode(QFileDialog::AnyFile);
  } else if (record.Flags & OFN_ALLOWMULTISELECT) {
    dialog.setFileMode(QFileDialog::ExistingFiles);
  } else if (record.Flags & OFN_FILEMUSTEXIST) {
    dialog.setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog.setFileMode(QFileDialog::AnyFile);
  }

  const QStringList filters = NameFiltersFromPlatformFilter(record.lpstrFilter);
  if (!filters.isEmpty()) {
    dialog.setNameFilters(filters);
    const auto index = static_cast<qsizetype>(record.nFilterIndex);
    // The record counts from 1 and Qt's list from 0: with three filters, 2 selects at(1), while 0
    // or 4 falls back to the first.
    dialog.selectNameFilter(filters.at(index >= 1 && index <= filters.size() ? index - 1 : 0));
  }
  if (record.lpstrInitialDir) {
    dialog.setDirectory(FromBuffer(*record.lpstrInitialDir));
  } else if (!last_folder_.isEmpty()) {
    dialog.setDirectory(last_folder_);
  }
  if (record.lpstrTitle) dialog.setWindowTitle(QString::fromUtf8(*record.lpstrTitle));
  if (record.lpstrDefExt) dialog.setDefaultSuffix(QString::fromUtf8(*record.lpstrDefExt));
  const QString initial = FromBuffer(record.lpstrFile);
  if (!initial.isEmpty()) dialog.selectFile(initial);

  if (dialog.exec() != QDialog::Accepted) return 0;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return 0;
  // Remembered before the buffer checks, so a choice that turns out too long still moves the
  // starting folder.
  last_folder_ = QFileInfo(files.front()).absolutePath();

  // One file: its path.  Several: the folder, then each name, each ended by a NUL, and one
  // more NUL (StoreInBuffer adds the last one).
  std::string chosen;
  if (files.size() == 1) {
    chosen = ToText(files.front());
  } else {
    // For a.txt and b.txt in /home/u the text is "/home/u", NUL, "a.txt", NUL, "b.txt", NUL. The
    // folder is taken from the first file and stands for all of them.
    chosen = ToText(QFileInfo(files.front()).absolutePath());
    chosen.push_back('\0');
    for (const QString& f : files) {
      chosen += ToText(QFileInfo(f).fileName());
      chosen.push_back('\0');
    }
  }
  const std::string title = ToText(QFileInfo(files.front()).fileName());
  // A title capacity of 0 means that no title is wanted. It has to be tested here because
  // StoreInBuffer needs room for the NUL and would refuse even an empty title.
  if (!StoreInBuffer(record.lpstrFile, record.nMaxFile, chosen) ||
      (record.nMaxFileTitle != 0 && !StoreInBuffer(record.lpstrFileTitle, record.nMaxFileTitle, title))) {
    last_error_ = FNERR_BUFFERTOOSMALL;
    return 0;
  }

  if (!filters.isEmpty()) {
    // The selected filter may come back whole or as its description only. With "Text (*.txt)" and
    // "All (*)", an answer of "All" is not found by indexOf, the loop matches it at 1, and
    // nFilterIndex becomes 2. Of equal descriptions the first wins; without a match the index
    // stays as handed.
    const QString selected = dialog.selectedNameFilter();
    qsizetype index = filters.indexOf(selected);
    for (qsizetype i = 0; index < 0 && i < filters.size(); ++i) {
      if (Description(filters.at(i)) == selected) index = i;
    }
    if (index >= 0) record.nFilterIndex = static_cast<std::uint32_t>(index + 1);
  }
  return 1;
}

std::int32_t QtDialogs::ColorDialog(ChooseColorRecord& record) {
  last_error_ = 0;
  if (!CanShowDialogs()) {
    last_error_ = CDERR_INITIALIZATION;
    return 0;
  }
  // Qt keeps one set of custom colours for the whole application.
  if (record.lpCustColors) {
    for (int i = 0; i < kCustomColorCount; ++i) {
      QColorDialog::setCustomColor(i, ColorFromColorRef((*record.lpCustColors)[static_cast<std::size_t>(i)]));
    }
  }
  QColorDialog dialog(OwnerWidget(record.hwndOwner));
  if (!options_.native_dialogs) dialog.setOption(QColorDialog::DontUseNativeDialog);
  // Without CC_RGBINIT the value in rgbResult is ignored and Qt picks the starting colour.
  if (record.Flags & CC_RGBINIT) dialog.setCurrentColor(ColorFromColorRef(record.rgbResult));

  // Cancel takes back everything the user did in the dialog, the custom colours included: the
  // table comes back only with a confirmed colour.
  if (dialog.exec() != QDialog::Accepted) return 0;
  if (record.lpCustColors) {
    for (int i = 0; i < kCustomColorCount; ++i) {
      (*record.lpCustColors)[static_cast<std::size_t>(i)] = ColorRefFromColor(QColorDialog::customColor(i));
    }
  }
  record.rgbResult = ColorRefFromColor(dialog.selectedColor());
  return 1;
}

std::int16_t QtDialogs::FileTitle(std::string_view path, std::string& buffer, std::uint16_t capacity) {
  const QString name =
      QFileInfo(QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())))).fileName();
  // A path ending in a slash, such as "/tmp/", has an empty last element and so no title.
  if (name.isEmpty()) return -1;
  const std::string title = ToText(name);
  if (!StoreInBuffer(buffer, capacity, title)) return static_cast<std::int16_t>(title.size() + 1);
  return 0;
}

ColorValue QtDialogs::SystemColor(int index) {
  struct Role {
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
  };
  // Indexed by the platform's COLOR_* number.
  static constexpr Role kRoles[kCustomColorCount] = {
      {QPalette::Active, QPalette::Midlight},         // 0 scroll bar
      {QPalette::Active, QPalette::Dark},             // 1 desktop
      {QPalette::Active, QPalette::Highlight},        // 2 active caption
      {QPalette::Inactive, QPalette::Highlight},      // 3 inactive caption
      {QPalette::Active, QPalette::Window},           // 4 menu
      {QPalette::Active, QPalette::Base},             // 5 window
      {QPalette::Active, QPalette::Shadow},           // 6 window frame
      {QPalette::Active, QPalette::WindowText},       // 7 menu text
      {QPalette::Active, QPalette::Text},             // 8 window text
      {QPalette::Active, QPalette::HighlightedText},  // 9 caption text
      {QPalette::Active, QPalette::Window},           // 10 active border
      {QPalette::Inactive, QPalette::Window},         // 11 inactive border
      {QPalette::Active, QPalette::Mid},              // 12 application workspace
      {QPalette::Active, QPalette::Highlight},        // 13 highlight
      {QPalette::Active, QPalette::HighlightedText},  // 14 highlighted text
      {QPalette::Active, QPalette::Button},           // 15 button face
  };
  // The same constant sizes kRoles, so this check also keeps the lookup inside the table.
  if (index < 0 || index >= kCustomColorCount) return 0;
  const Role r = kRoles[index];
  return ColorRefFromColor(QGuiApplication::palette().color(r.group, r.role));
}

std::string QtDialogs::ProgramName() {
  // applicationFilePath needs an application object; before one exists, the process's own link
  // under /proc gives the path.
  const QString path = QCoreApplication::instance() != nullptr
                           ? QCoreApplication::applicationFilePath()
                           : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  // Only the last suffix is dropped: "tool-1.2.bin" gives "tool-1.2".
  return ToText(QFileInfo(path).completeBaseName());
}

}  // namespace velmora::dialogs

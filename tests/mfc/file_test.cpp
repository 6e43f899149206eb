// CFile (exclusive open, read, seek, length, errors) on the win32 layer, and
// CFileDialog's filter, default extension and file checks, driven offscreen.
#include "tests/ui_support/ui_support.h"

#include "platform/mfc/mfc.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace drovik::uitest;
namespace fs = std::filesystem;

namespace {

// Owns one folder for the length of a test: the constructor makes it and the destructor removes it
// with all its content. Keep one object per folder, because a copy would hold the same path and
// the first destructor to run would delete the folder under the other.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the six X characters in place, so the pattern has to
        // be a writable array rather than a pointer to a literal.
        char pattern[] = "/tmp/drovik-mfc-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string File(const std::string& name, const std::string& content) const {
        const std::string p = path_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // it, so the content is on disk before the path is handed back. Binary mode keeps the
        // bytes as given.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // The cast keeps the low eight bits: byte 0 is 3, byte 36 is 255 and byte 37 is 262 - 256 = 6.
    // As 7 is odd, the sequence repeats after 256 bytes and not before, so data read from a wrong
    // offset differs unless the error is a multiple of 256.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

TEST(CFileTest, ReadsSeeksAndMeasuresAFile) {
    TempDir dir;
    const std::string content = Pattern(5000);
    const std::string path = dir.File("image.pmx", content);
    CFile file;
    ASSERT_TRUE(file.Open(path.c_str(), CFile::modeRead));
    EXPECT_EQ(file.GetLength(), 5000u);
    std::string buffer(2048, '\0');
    EXPECT_EQ(file.Read(buffer.data(), 2048), 2048u);
    EXPECT_EQ(buffer, content.substr(0, 2048));
    // A seek by 0 from the current position moves nothing and returns where the file stands, which
    // is how the test learns the position.
    EXPECT_EQ(file.Seek(0, CFile::current), 2048u) << "reading moves the position";

    struct SeekCase {
        LONGLONG offset;
        UINT from;
        ULONGLONG position;
    };
    // The cases share one open file and must run in this order: the second starts from the 100 the
    // first one left, giving 100 + 50 = 150. The third counts back from the end, 5000 - 10 = 4990.
    for (const SeekCase c : {SeekCase{100, CFile::begin, 100}, SeekCase{50, CFile::current, 150},
                             SeekCase{-10, CFile::end, 4990}, SeekCase{0, CFile::begin, 0}}) {
        EXPECT_EQ(file.Seek(c.offset, c.from), c.position);
    }
    // From 4000 there are 5000 - 4000 = 1000 bytes left, fewer than the 2048 asked for next, so
    // the following read has to come back short.
    file.Seek(4000, CFile::begin);
    // Fewer bytes than asked only at the end of the file, then none.
    EXPECT_EQ(file.Read(buffer.data(), 2048), 1000u);
    // The buffer is still 2048 long after the short read, so the comparison is cut to the 1000
    // bytes that were delivered.
    EXPECT_EQ(buffer.substr(0, 1000), content.substr(4000));
    EXPECT_EQ(file.Read(buffer.data(), 2048), 0u);
    file.Close();
    EXPECT_EQ(file.m_hFile, CFile::hFileNull);
}

TEST(CFileTest, ReadingOpensExclusively) {
    TempDir dir;
    const std::string path = dir.File("image.pmx", "data");
    {
        CFile first;
        ASSERT_TRUE(first.Open(path.c_str(), CFile::modeRead));
        CFile second;
        CFileException error;
        // The flags are the same as for the first open, which succeeded, so the refusal comes from
        // the file being held and not from a lack of access rights.
        EXPECT_FALSE(second.Open(path.c_str(), CFile::modeRead, &error));
        EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
        EXPECT_EQ(error.m_lOsError, static_cast<LONG>(ERROR_SHARING_VIOLATION));
    }  // the destructor closes
    CFile again;
    EXPECT_TRUE(again.Open(path.c_str(), CFile::modeRead)) << "free again once the first one is gone";
    // The same object is opened once more below, and its own hold on the file would get in the way
    // of the lock taken there.
    again.Close();

    // Another program holding the file with the same kind of lock.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file description, so a second open conflicts with it even
    // inside one process; that lets this descriptor stand for another program. LOCK_NB makes a
    // conflict fail at once instead of hanging the test.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    CFileException error;
    EXPECT_FALSE(again.Open(path.c_str(), CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
    ::close(fd);
}

TEST(CFileTest, OpenFailuresAreReportedThroughTheResult) {
    TempDir dir;
    const std::string existing = dir.File("image.pmx", "x");
    struct Case {
        std::string path;
        UINT flags;
        int cause;
    };
    // A missing name and a folder each give a cause of their own. The last two rows name a file
    // that exists, so it is the flags, writing or creating, that make the open fail.
    const std::vector<Case> cases = {
        {dir.Path() + "/missing.pmx", CFile::modeRead, CFileException::fileNotFound},
        {dir.Path(), CFile::modeRead, CFileException::accessDenied},
        {existing, CFile::modeWrite, CFileException::genericException},
        {existing, CFile::modeRead | CFile::modeCreate, CFileException::genericException},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CFile file;
        // Made anew for each case, so a cause left by the row before cannot satisfy the check.
        CFileException error;
        EXPECT_FALSE(file.Open(c.path.c_str(), c.flags, &error));
        EXPECT_EQ(error.m_cause, c.cause);
        // A failed open leaves the handle at the same value that Close leaves, so callers can test
        // one value for "not open".
        EXPECT_EQ(file.m_hFile, CFile::hFileNull);
    }
}

TEST(CFileTest, AReadErrorOfTheOperatingSystemThrowsACFileException) {
    // The process's own memory file fails every read at address 0 with EIO.
    CFile file;
    ASSERT_TRUE(file.Open("/proc/self/mem", CFile::modeRead | CFile::shareDenyNone));
    char buffer[16];
    try {
        file.Read(buffer, sizeof buffer);
        // Reached when Read returns normally. ADD_FAILURE records the failure itself, as without
        // it a missing exception would let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const CFileException& e) {
        // Checks that some cause is set without fixing which one, while the system error number
        // must be positive and the file name must be the one passed to Open.
        EXPECT_NE(e.m_cause, CFileException::none);
        EXPECT_GT(e.m_lOsError, 0);
        EXPECT_STREQ(e.m_strFileName, "/proc/self/mem");
    }
}

TEST(CFileDialogTest, TheFilterStringBecomesDescriptionsAndPatterns) {
    struct Case {
        const char* filter;
        std::vector<CFileDialog::FilterEntry> expected;
    };
    // Bars separate the parts, which are taken in pairs of description and patterns, and
    // semicolons separate the patterns within a part. "Text|*.txt|Dangling" yields one entry,
    // since the last description has no patterns to go with it, and an empty string yields none.
    const std::vector<Case> cases = {
        {"Palmor V2 File (*.pmx)|*.pmx|All Files (*.*)|*.*||",
         {{"Palmor V2 File (*.pmx)", {"*.pmx"}}, {"All Files (*.*)", {"*.*"}}}},
        {"Pictures|*.bmp;*.ico||", {{"Pictures", {"*.bmp", "*.ico"}}}},
        {"Text|*.txt|Dangling", {{"Text", {"*.txt"}}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const auto entries = CFileDialog::ParseFilter(c.filter);
        // Has to be the stopping kind of check: the loop below indexes the expected list by the
        // size of the parsed one and would run past its end if that were longer.
        ASSERT_EQ(entries.size(), c.expected.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].description, c.expected[i].description);
            EXPECT_EQ(entries[i].patterns, c.expected[i].patterns);
        }
    }
    EXPECT_TRUE(CFileDialog::ParseFilter(nullptr).empty());
}

// Gives each test a folder with four files and makes it the working folder, because the dialog is
// built without a starting folder. The tests type into or inspect a real dialog while DoModal is
// running.
class FileDialogDriveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One name for each case of the filter: a matching extension, the same one in capitals,
        // another extension, and no extension at all.
        for (const char* name : {"image.pmx", "SECOND.PMX", "notes.txt", "noext"}) dir.File(name, "x");
        previous = fs::current_path();
        fs::current_path(dir.Path());
    }
    // Runs before the member dir is destroyed, so the process has left the folder by the time it
    // is removed. Otherwise the next SetUp would ask for a current path that no longer exists.
    void TearDown() override { fs::current_path(previous); }

    // The default extension, the wildcard initial name and the two filters are what the tests
    // below check against. OFN_FILEMUSTEXIST is the flag behind the refusal of a missing file.
    CFileDialog MakeDialog() {
        return CFileDialog(TRUE, "pmx", "*.pmx", OFN_FILEMUSTEXIST | OFN_READONLY,
                           "Palmor V2 File (*.pmx)|*.pmx|All Files (*.*)|*.*||");
    }
    TempDir dir;
    fs::path previous;
};

TEST_F(FileDialogDriveTest, TypingANameWithoutExtensionChoosesTheFileWithTheDefaultOne) {
    // Typed as a bare name (key by key) and as a whole path.
    for (const QString& typed : {QStringLiteral("image"), QString::fromStdString(dir.Path() + "/image")}) {
        SCOPED_TRACE(typed.toStdString());
        QStringList shownFilters;
        // Starts with a text the dialog would not show, so that a handler that did not run is told
        // apart from a name field that is really empty.
        QString nameField = "unset";
        // The handler has to be set before DoModal, which does not return until the dialog has
        // ended; it is called while that run is going on. It reads the name field first, since
        // typing changes it.
        WhenModalAppears([&](QWidget* w) {
            auto* types = w->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            for (int i = 0; types && i < types->count(); ++i) shownFilters << types->itemText(i);
            nameField = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            TypeIntoFileDialog(w, typed);
        });
        CFileDialog dialog = MakeDialog();
        EXPECT_EQ(dialog.DoModal(), IDOK);
        // Both forms lack the extension, so the dialog has to add ".pmx" from its default: "image"
        // becomes "image.pmx" inside the folder.
        EXPECT_STREQ(dialog.GetPathName(), (dir.Path() + "/image.pmx").c_str());
        EXPECT_EQ(shownFilters, (QStringList{"Palmor V2 File (*.pmx)", "All Files (*.*)"}));
        EXPECT_EQ(nameField, QString()) << "a wildcard initial name is not put into the name field";
    }
}

// The next dialog opens where the last file was chosen, wherever the working
// folder is by then; with that folder gone, in the working folder.
TEST_F(FileDialogDriveTest, OpensInTheFolderOfTheFileChosenLast) {
    // Choosing a file here is what sets the remembered folder, so this first run must end with
    // IDOK before the second one means anything.
    WhenModalAppears([&](QWidget* w) { TypeIntoFileDialog(w, QString::fromStdString(dir.Path() + "/image.pmx")); });
    CFileDialog first = MakeDialog();
    ASSERT_EQ(first.DoModal(), IDOK);

    TempDir elsewhere;
    // The working folder now differs from the folder of the last choice, so the path seen below
    // shows which of the two the dialog used.
    fs::current_path(elsewhere.Path());
    QString opened;
    bool columnsWhole = false;
    WhenModalAppears([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        opened = fd->directory().absolutePath();
        for (QTreeView* view : fd->findChildren<QTreeView*>())
            columnsWhole = view->header()->sectionResizeMode(0) == QHeaderView::ResizeToContents;
        // Escape ends the run; without it DoModal would keep waiting and the test would not go on.
        PressKey(w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Escape);
    });
    CFileDialog second = MakeDialog();
    EXPECT_EQ(second.DoModal(), IDCANCEL);
    EXPECT_EQ(opened, QString::fromStdString(dir.Path()));
    EXPECT_TRUE(columnsWhole) << "the detail columns take the width their contents need";
    // The folder elsewhere is a local and is removed at the end of this body, before TearDown
    // runs, so the process has to leave it here.
    fs::current_path(dir.Path());
}

TEST_F(FileDialogDriveTest, TheFiltersMatchIgnoringCaseAndAllFilesMeansEveryFile) {
    std::map<QString, bool> enabledWithPmx, enabledWithAll;
    // A file is shown when the list has it and it is enabled (a filtered-out
    // file is either left out or shown disabled, depending on the style).
    auto collect = [](QFileDialog* fd, std::map<QString, bool>& out, int rows) {
        auto* model = fd->findChild<QFileSystemModel*>();
        // An ASSERT in a lambda returns from the lambda alone, and needs it to return void. The
        // test goes on and then fails on the empty map.
        ASSERT_NE(model, nullptr);
        const QModelIndex root = model->index(fd->directory().absolutePath());
        // QFileSystemModel reads the folder in the background, so rows turn up some time after the
        // dialog does. The caller passes the smallest count that must come: 2 when non-matching
        // files may be left out, 4 when every file is wanted.
        ASSERT_TRUE(WaitUntil([&] { return model->rowCount(root) >= rows; }));
        ProcessEventsFor(20);
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex i = model->index(row, 0, root);
            out[model->fileName(i)] = (model->flags(i) & Qt::ItemIsEnabled) != 0;
        }
    };
    WhenModalAppears([&](QWidget* w) {
        auto* fd = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fd->directory().absolutePath(), QString::fromStdString(dir.Path()))
            << "starts in the current directory: the folder of the last choice is gone";
        collect(fd, enabledWithPmx, 2);
        // Index 1 is the "All Files (*.*)" entry. It has to let "noext" through as well, although
        // that name has no dot.
        fd->selectNameFilter(fd->nameFilters().at(1));
        collect(fd, enabledWithAll, 4);
        PressKey(w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Escape);
    });
    CFileDialog dialog = MakeDialog();
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(dialog.GetPathName().IsEmpty());
    // A name that is absent and a name that is listed but disabled both count as not shown, which
    // covers either way of filtering.
    const auto shown = [](const std::map<QString, bool>& m, const char* name) {
        auto it = m.find(QString::fromLatin1(name));
        return it != m.end() && it->second;
    };
    EXPECT_TRUE(shown(enabledWithPmx, "image.pmx"));
    EXPECT_TRUE(shown(enabledWithPmx, "SECOND.PMX"));
    EXPECT_FALSE(shown(enabledWithPmx, "notes.txt"));
    for (const char* name : {"image.pmx", "SECOND.PMX", "notes.txt", "noext"}) {
        EXPECT_TRUE(shown(enabledWithAll, name)) << name;
    }
}

TEST_F(FileDialogDriveTest, AMissingFileIsRefusedAndTheDialogStaysOpen) {
    bool warned = false;
    WhenModalAppears([&](QWidget* w) {
        // Set before the typing, because the warning opens inside TypeIntoFileDialog and has to be
        // accepted before that call can return.
        WhenModalAppears([&](QWidget* box) {
            warned = qobject_cast<QMessageBox*>(box) != nullptr;
            AcceptMessageBox(box);
        });
        TypeIntoFileDialog(w, QString::fromStdString(dir.Path() + "/missing.pmx"));
        // The refusal must leave the file dialog open. Escape then ends it, which is why the
        // result is IDCANCEL.
        EXPECT_TRUE(w->isVisible());
        PressKey(w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Escape);
    });
    CFileDialog dialog = MakeDialog();
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(warned);
}

}  // namespace

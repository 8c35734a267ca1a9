#include "job/BodySink.h"

#include <cerrno>

#include "job/OutputName.h"

namespace orv {

// A download's bytes are in its ".tmp": one that vanished, was swapped for something else or
// cannot be moved is a failure, never a success without the file.
int32_t CDataFileSink::MakeFinal() { return m_name.CommitFinalName(true); }

int32_t CWholeFileSink::Write(const TFileSlice& slice) {
    std::unique_ptr<IFile> file;
    std::string temp;
    int32_t error = m_name.ResolveAndClaim([&](const std::string& path) {
        temp = path;
        int32_t opened = 0;
        file = m_files.OpenFile(path, TFileOpen::CreateNew, opened);
        return file != nullptr ? 0 : (opened != 0 ? opened : EIO);
    });
    if (error != 0) return error;
    // No state file: the download ends before one would be written. A crash meanwhile leaves
    // a ".tmp" that claims nothing, as it would through a data file.
    size_t written = 0;
    error = file->WriteAt(0, &slice, 1, written);
    if (error == 0 && written != slice.length) error = EIO;
    file.reset();  // closed before it moves
    // Without a state file nothing could continue it: the ".tmp" this download made goes, so
    // the next try finds the name free again.
    if (error != 0) m_files.RemoveFile(temp);
    return error;
}

int32_t CWholeFileSink::MakeFinal() { return m_name.CommitFinalName(true); }

bool CUnnamedFileSink::Write(const TFileSlice& slice) {
    int32_t error = 0;
    std::unique_ptr<IFile> file = m_files.OpenUnnamed(m_name.Folder(), error);
    if (file == nullptr) return false;
    size_t written = 0;
    error = file->WriteAt(0, &slice, 1, written);
    if (error != 0 || written != slice.length) return false;  // the file goes with its handle
    // Whatever keeps it from a name (no /proc to link through, say), the named way either
    // works or fails with the error that counts.
    return m_name.ResolveAndName([&](const std::string& path) {
               return m_files.NameNoReplace(*file, path);
           }) == 0;
}

int32_t CEmptyFileSink::Make(bool sync) {
    // The file at the name is left as it is: no ".tmp", no state file, no new name.
    if (m_keep) return 0;
    m_name.ResolveFinalName();
    if (const int32_t error = m_files.CreateEmptyFile(m_name.FullPath())) return error;
    if (sync) m_files.SyncFolderOf(m_name.FullPath());
    return 0;
}

}  // namespace orv

#pragma once
// IBodySink: the way a download's bytes reach the disk under their final name. The run picks
// one when it knows how the body comes (its size, or the first hand-over holding all of it)
// and the completion asks it for the final file, whichever way it is:
//   CDataFileSink    the bytes went to the ".tmp" data file (with its state file): the ".tmp"
//                    moves to the final name when complete
//   CWholeFileSink   a small body that came whole in the first hand-over, written at once to
//                    a ".tmp" of its own and moved the same way, with no data file or state
//   CUnnamedFileSink the same body written to a file without a name, which then takes the
//                    first free name: no ".tmp" exists at any time
//   CEmptyFileSink   an empty body: the final file is made empty; or the file at the given
//                    name was found complete and stays as it is
// Every sink's Make* call is done before the completion, so MakeFinal only finishes the
// file: a failure there fails the download and leaves what a resume needs.
#include <cstdint>
#include <memory>
#include <string>

#include "core/Env.h"

namespace orv {

class COutputName;

class IBodySink {
public:
    virtual ~IBodySink() = default;
    // Gives the bytes their final name: 0, or the error that fails the download.
    virtual int32_t MakeFinal() = 0;
    // Whether MakeFinal moves a file into its folder (which a sync on completion then syncs).
    virtual bool MovesIntoPlace() const = 0;
};

// The ".tmp" and its state file belong to the run; this moves the ".tmp" when complete.
class CDataFileSink final : public IBodySink {
public:
    explicit CDataFileSink(COutputName& name) : m_name(name) {}
    int32_t MakeFinal() override;
    bool MovesIntoPlace() const override { return true; }

private:
    COutputName& m_name;
};

class CWholeFileSink final : public IBodySink {
public:
    CWholeFileSink(COutputName& name, IFileSystem& files) : m_name(name), m_files(files) {}
    // Claims the first free name's ".tmp" and writes the body into it. 0, or the error; a
    // ".tmp" that took only part of the body is removed (no state file could continue it).
    int32_t Write(const TFileSlice& slice);
    int32_t MakeFinal() override;
    bool MovesIntoPlace() const override { return true; }

private:
    COutputName& m_name;
    IFileSystem& m_files;
};

class CUnnamedFileSink final : public IBodySink {
public:
    CUnnamedFileSink(COutputName& name, IFileSystem& files) : m_name(name), m_files(files) {}
    // Where the file system can: writes the body to a file without a name, which then takes
    // the first free name. False, with nothing left on disk and the name as it was, when that
    // way does not work here.
    bool Write(const TFileSlice& slice);
    int32_t MakeFinal() override { return 0; }  // named by Write
    bool MovesIntoPlace() const override { return false; }

private:
    COutputName& m_name;
    IFileSystem& m_files;
};

class CEmptyFileSink final : public IBodySink {
public:
    // keep: the file at the name is the download already (found complete): nothing is made.
    CEmptyFileSink(COutputName& name, IFileSystem& files, bool keep)
        : m_name(name), m_files(files), m_keep(keep) {}
    // Makes the empty final file under the first free name (sync: its folder is synced). 0,
    // or the error.
    int32_t Make(bool sync);
    int32_t MakeFinal() override { return 0; }  // made by Make
    bool MovesIntoPlace() const override { return false; }

private:
    COutputName& m_name;
    IFileSystem& m_files;
    bool m_keep;
};

}  // namespace orv

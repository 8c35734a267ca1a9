#pragma once
// What a connection reports to its task (and the little it asks of it about the other
// connections), and how the task makes connections.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/BlockBuffer.h"
#include "job/ByteRange.h"

namespace orv {

class CConnection;
class CDownloadJob;

class ITaskSink {
public:
    // Appends the range the connection shall fetch next; false when there is none.
    virtual bool AssignRange(CConnection& connection, std::vector<TByteRange>& out) = 0;
    // False while the disk side holds as much as it may; wait for the resume signal then.
    virtual bool CanAcceptData() = 0;
    // The task takes the buffer, length bytes of it filled.
    virtual void OnData(int64_t offset, TBlockBuffer data, uint32_t length) = 0;
    // Returns whether the connection may go on (true the first time a size is learned).
    virtual bool OnSizeKnown(int64_t size) = 0;
    // A file name proposed by the server (UTF-8).
    virtual void OnFileNameHint(const std::string& name) = 0;
    // A body of unknown size ended cleanly: everything the server had to send has been
    // delivered through OnData.
    virtual void OnDataEnd(CConnection& connection) = 0;
    // The connection gives up; the task may remove it from its job during this call (it is
    // stopped at once and destroyed after the dispatch).
    virtual void OnConnectionFailed(int32_t code, CConnection& connection) = 0;
    // The status code and reason phrase of a response head the connection read (HTTP).
    virtual void OnResponseStatus(int32_t /*status*/, const std::string& /*reason*/) {}
    // Where the free stretch from offset ends for this connection: the first place another
    // connection holds or heads for, or -1 for the end of the file (also while the size is
    // unknown). A connection never looks at its siblings itself.
    virtual int64_t FreeStretchEnd(const CConnection& connection, int64_t offset) = 0;
    // Whether another connection of the download is transferring (a slow one is then only
    // one of several).
    virtual bool OthersTransferring(const CConnection& connection) = 0;

protected:
    ~ITaskSink() = default;
};

class IConnectionFactory {
public:
    virtual std::unique_ptr<CConnection> MakeConnection(CDownloadJob& job) = 0;

protected:
    ~IConnectionFactory() = default;
};

}  // namespace orv

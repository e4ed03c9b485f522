#include "resources/Rs_ReadContext.h"

#include <cstdint>
#include <cstring>

#include "core/Log.h"
#include "core/MemoryManager.h"
#include "core/String.h"
#include "resources/Rs_CacheMgr.h"
#include "resources/File.h"

namespace {

const char* PathOf(RsFile* file) { return file->GetPath() ? file->GetPath() : ""; }

}  // namespace

void Rs_RefreshReadRange(RsFile* file, int32_t localIndex, int64_t* offset, int32_t* headerSize,
                         int32_t* byteCount) {
  int32_t stored = -1, mainSize = 0;
  *headerSize = 0;
  file->GetReadRange(localIndex, offset, &stored, headerSize, &mainSize);
  *byteCount = stored >= 0 ? stored - *headerSize : -1;
}

// Whole pages, so a device can transfer straight into them.
Rs_ReadContext::Rs_ReadContext() : m_pages(2 * kBufferSize, kMem_RsrcSystem) {
  if (!m_pages.Commit(2 * kBufferSize)) FatalError("No pages for the IO read buffers");
  MemoryManager::Instance().CountExternal(kMem_RsrcSystem, 2, 2 * kBufferSize);
  m_bufferA = static_cast<uint8_t*>(m_pages.Base());
  m_bufferB = m_bufferA + kBufferSize;
}

Rs_ReadContext::~Rs_ReadContext() {
  MemoryManager::Instance().CountExternal(kMem_RsrcSystem, -2, -int64_t(2 * kBufferSize));
}

uint32_t Rs_ReadContext::AlignmentFor(int32_t device, int64_t offset) {
  const uint32_t a = device == RsFile::kDevice_HardDisk ? kHardDiskAlignment : kDiscAlignment;
  return offset % a == 0 ? a : kUnalignedAlignment;
}

uint32_t Rs_ReadContext::ChunkSize(int64_t remaining, uint32_t alignment) {
  const uint64_t n = remaining < int64_t(kBufferSize) ? uint64_t(remaining) : kBufferSize;
  return uint32_t((n + alignment - 1) / alignment * alignment);
}

bool Rs_ReadContext::IsReachable(const RsEntryInfo& info) {
  const uint64_t out = uint64_t(info.mainSize) + info.headerSize;
  const uint64_t in = info.storedSize;
  // Buffers are sized in 32 bits with room for rounding; beyond that a size wraps.
  if (out > uint64_t(INT32_MAX)) return false;
  switch (info.compression) {
    case Rs_Decompressor::kStored:
      return out <= in;
    case Rs_Decompressor::kZlib:
      return out <= in * kMaxZlibRatio;
    case Rs_Decompressor::kLzf:
      return out <= in * kMaxLzfRatio;
    default:
      return false;
  }
}

void Rs_ReadContext::SetFirstChunk(uint8_t* buffer, int32_t bytes) {
  m_firstChunk = bytes >= 0 ? buffer : nullptr;
  m_firstChunkBytes = bytes >= 0 ? bytes : -1;
}

void Rs_ReadContext::Fail(int32_t code) {
  ok = false;
  if (error == 0) error = code;
}

bool Rs_ReadContext::Start(File* stream, uint8_t* buffer, uint32_t count) {
  const int32_t r = stream->Read(buffer, count);
  m_pending = true;
  m_started = r;
  return r >= 0;
}

int32_t Rs_ReadContext::Wait(File* stream) {
  if (!m_pending) return 0;
  m_pending = false;
  // An asynchronous file answers 0 at the start and the count here; a synchronous
  // one has delivered everything already and has nothing pending.
  const int32_t rest = stream->WaitForRead();
  if (rest < 0) return rest;
  return m_started + rest;
}

void Rs_ReadContext::ReleaseBuffers(Rs_EntryRead* read, Rs_ReadBufferSource* source,
                                    bool afterUse) {
  if (read->buffers.count > 0 && source) source->ReleaseReadBuffers(read, afterUse);
  read->buffers.count = 0;
  MemoryManager::Instance().Free(read->buffers.header);
  read->buffers.header = nullptr;
  read->buffers.headerSize = 0;
}

int64_t Rs_ReadContext::ReadDirect(File* stream, uint32_t alignment, uint32_t* storedLeft,
                                   Rs_CacheMgr::CacheWriteCtx** cacheWrite, uint32_t index) {
  int64_t delivered = 0;
  for (;;) {
    uint8_t* at;
    uint32_t room = m_decompressor.DirectRoom(&at);
    if (room > *storedLeft) room = *storedLeft;
    uint32_t n = room / alignment * alignment;
    if (n > kDirectMax) n = kDirectMax;
    if (n == 0) return delivered;
    if (!Start(stream, at, n)) return m_started;
    const int32_t got = Wait(stream);
    if (got < 0) return got;
    if (*cacheWrite && (*cacheWrite)->Write(at, uint32_t(got)) < 0) {
      m_cache->EndWrite(*cacheWrite, index, false);
      *cacheWrite = nullptr;
      cacheComplete = false;
    }
    if (m_decompressor.CommitDirect(uint32_t(got)) < 0) return kErrorExpand;
    *storedLeft -= uint32_t(got);
    delivered += got;
    if (uint32_t(got) < n) return delivered;  // the file ended early; the caller says so
  }
}

void Rs_ReadContext::ReadEntry(Rs_EntryRead* read, Rs_ReadBufferSource* source) {
  error = 0;
  ok = true;
  cacheComplete = true;
  cacheFull = false;
  m_pending = false;
  uint8_t* firstChunk = m_firstChunk;
  const int32_t firstChunkBytes = m_firstChunkBytes;
  m_firstChunk = nullptr;
  m_firstChunkBytes = -1;

  RsFile* file = read->file;
  String openError;
  File* stream = file ? file->OpenFile(true, read->device, &openError) : nullptr;
  if (!stream) {
    LOG_WARN(kLogCh_Rsrc, "Cannot open \"%s\": %s", file ? PathOf(file) : "",
             openError.IsEmpty() ? "no file" : openError.CStr());
    ok = false;
    return;
  }
  // The data was replaced since the range was taken: the entry is read where it now
  // lies, never another entry's bytes at the old place.
  if (const uint32_t now = file->GetDataGeneration(); now != read->generation) {
    Rs_RefreshReadRange(file, read->localIndex, &read->offset, &read->headerSize, &read->byteCount);
    read->generation = now;
  }
  if (read->headerSize < 0 || read->offset < 0) {
    LOG_ERROR(kLogCh_Rsrc, "\"%s\" entry %d: bad range", PathOf(file), read->localIndex);
    ok = false;
    file->CloseFile(stream, read->device);
    return;
  }
  int64_t byteCount = read->byteCount;
  if (byteCount < 0) byteCount = stream->GetSize() - read->offset - read->headerSize;
  const int64_t total = read->headerSize + byteCount;
  // A table that claims more than the file holds must not size anything.
  const int64_t fileSize = stream->GetSize();
  if (byteCount < 0 || total > INT32_MAX || (fileSize >= 0 && read->offset + total > fileSize) ||
      stream->Seek(read->offset, File::kSeek_Start) != read->offset) {
    LOG_ERROR(kLogCh_Rsrc, "\"%s\" entry %d: not inside its file", PathOf(file), read->localIndex);
    ok = false;
    file->CloseFile(stream, read->device);
    return;
  }
  read->byteCount = int32_t(byteCount);
  const uint32_t alignment = AlignmentFor(read->device, read->offset);

  // The first chunk: taken over from the read-ahead step, or read now into A.
  uint8_t* current = m_bufferA;
  int32_t currentBytes = 0;
  bool firstPending = false;
  const bool ahead = firstChunk && (firstChunk == m_bufferA || firstChunk == m_bufferB);
  // Without an entry header the container alone says how the entry is stored. A
  // stored one with no header stream then skips the staging chunk: all of it goes
  // straight into the object's buffers (an asset cache copy is never read ahead,
  // so this is every one of its reads of some size).
  RsEntryInfo info;
  bool accepted = false;
  const bool knownEarly = !ahead && read->headerSize == 0;
  if (knownEarly)
    accepted = file->GetEntryInfo(nullptr, read->descriptor, read->localIndex, &info,
                                  int32_t(byteCount), 0, read->entryFlags, read->message);
  const bool unstaged = knownEarly && accepted && info.compression == Rs_Decompressor::kStored &&
                        info.headerSize == 0 && total >= int64_t(kDirectMin);
  if (ahead) {
    current = firstChunk;
    currentBytes = firstChunkBytes;
    stream->Seek(firstChunkBytes, File::kSeek_Current);
  } else if (unstaged) {
    // Nothing staged: the direct read below starts at the entry's first byte.
  } else if (!Start(stream, current, ChunkSize(total, alignment))) {
    Fail(m_started);
    file->CloseFile(stream, read->device);
    return;
  } else {
    firstPending = true;
  }
  uint8_t* other = current == m_bufferA ? m_bufferB : m_bufferA;

  if (read->headerSize > 0) {
    if (firstPending) {
      currentBytes = Wait(stream);
      firstPending = false;
    }
    if (currentBytes < 0) {
      Fail(currentBytes);
      file->CloseFile(stream, read->device);
      return;
    }
    accepted =
        currentBytes >= read->headerSize &&
        file->GetEntryInfo(current, read->descriptor, read->localIndex, &info, int32_t(byteCount),
                           read->headerSize, read->entryFlags, read->message);
  } else {
    if (!knownEarly)
      accepted = file->GetEntryInfo(nullptr, read->descriptor, read->localIndex, &info,
                                    int32_t(byteCount), 0, read->entryFlags, read->message);
    if (firstPending) currentBytes = Wait(stream);
    if (currentBytes < 0) {
      Fail(currentBytes);
      file->CloseFile(stream, read->device);
      return;
    }
  }
  // Stored bytes the file does not hold, or an expanded size they cannot reach, are
  // refused before anything is allocated for them.
  if (accepted && (int64_t(info.storedSize) > byteCount || !IsReachable(info))) {
    LOG_ERROR(kLogCh_Rsrc, "\"%s\" entry %d: %u stored bytes (kind %d) cannot make %u + %u",
              PathOf(file), read->localIndex, info.storedSize, int(info.compression), info.mainSize,
              info.headerSize);
    accepted = false;
  }
  if (!accepted) {
    ok = false;
    file->CloseFile(stream, read->device);
    return;
  }
  read->objectSize = info.mainSize;

  int64_t done = 0;  // bytes of the entry delivered so far, header included
  // Stored bytes past the first chunk go straight into the object's buffers: a copy
  // through A and B would cost as much again as the transfer.
  bool direct = info.compression == Rs_Decompressor::kStored &&
                (unstaged || total - currentBytes >= kBufferSize);
  if (currentBytes < total && !direct) {
    if (!Start(stream, other, ChunkSize(total - currentBytes, alignment))) {
      Fail(kErrorExpand);
      Wait(stream);
      file->CloseFile(stream, read->device);
      return;
    }
  }

  memcpy(read->readInfo, info.readInfo, sizeof read->readInfo);
  if (info.headerSize > 0) {
    read->buffers.header = static_cast<uint8_t*>(
        MemoryManager::Instance().Alloc((info.headerSize + 16) & ~15u, 16, kMem_RsrcSystem));
    read->buffers.headerSize = read->buffers.header ? info.headerSize : 0;
  }
  const uint32_t usable = source ? source->AllocReadBuffers(read, info) : 0;
  m_decompressor.Begin(info.storedSize, info.compression, usable + read->buffers.headerSize);
  if (read->buffers.header)
    m_decompressor.AddOutput(read->buffers.header, read->buffers.headerSize);
  for (int32_t i = 0; i < read->buffers.count; ++i)
    m_decompressor.AddOutput(read->buffers.data[i], read->buffers.size[i]);

  // Entries read from the disc are copied into the hard-disk cache on the way.
  Rs_CacheMgr::CacheWriteCtx* cacheWrite = nullptr;
  if (m_cache && read->device == RsFile::kDevice_OpticalDisc && read->source == 0 &&
      alignment >= kHardDiskAlignment) {
    int32_t status = Rs_CacheMgr::kWrite_NotCacheable;
    cacheWrite = m_cache->BeginWrite(file, read->descriptor, read->index, &info,
                                     uint32_t(byteCount), &status);
    if (status == Rs_CacheMgr::kWrite_Full) cacheFull = true;
    if (status != Rs_CacheMgr::kWrite_Started) cacheWrite = nullptr;
  }

  uint32_t storedLeft = info.storedSize;
  int32_t skip = read->headerSize;  // the entry header is the container's, not stored data
  // The next chunk is asked for once the current one is handed to the decompressor,
  // so that a read the file completes at once still overlaps the expansion.
  uint32_t nextChunk = 0;
  for (;;) {
    const uint32_t available = currentBytes > skip ? uint32_t(currentBytes - skip) : 0;
    const uint32_t feed = available < storedLeft ? available : storedLeft;
    if (cacheWrite && cacheWrite->Write(current + skip, feed) < 0) {
      m_cache->EndWrite(cacheWrite, read->index, false);
      cacheWrite = nullptr;
      cacheComplete = false;
    }
    if (m_decompressor.Feed(current + skip, feed) < 0) {
      Fail(kErrorExpand);
      if (cacheWrite) m_cache->EndWrite(cacheWrite, read->index, false);
      cacheWrite = nullptr;
      cacheComplete = false;
      break;
    }
    if (nextChunk != 0 && !Start(stream, other, nextChunk)) {
      Fail(kErrorExpand);
      break;
    }
    nextChunk = 0;
    storedLeft -= feed;
    skip = 0;
    done += currentBytes;
    if (done >= total) break;
    if (direct) {
      direct = false;
      if (m_decompressor.WaitForJob() < 0) {
        Fail(kErrorExpand);
        break;
      }
      if (cacheWrite) cacheWrite->Done();
      const int64_t got = ReadDirect(stream, alignment, &storedLeft, &cacheWrite, read->index);
      if (got < 0) {
        Fail(int32_t(got));
        break;
      }
      done += got;
      if (done >= total) break;
      if (got % alignment != 0) {
        LOG_ERROR(kLogCh_Rsrc, "\"%s\" entry %d ends after %lld of %lld bytes", PathOf(file),
                  read->localIndex, (long long)done, (long long)total);
        ok = false;
        break;
      }
      // The rest (a partial sector, padding, the room of a second buffer) as usual.
      if (!Start(stream, other, ChunkSize(total - done, alignment))) {
        Fail(kErrorExpand);
        break;
      }
    }
    const int32_t got = Wait(stream);
    if (got < 0) {
      Fail(got);
      break;
    }
    if (got == 0) {
      // The file ended before the entry did (it shrank after it was sized).
      LOG_ERROR(kLogCh_Rsrc, "\"%s\" entry %d ends after %lld of %lld bytes", PathOf(file),
                read->localIndex, (long long)done, (long long)total);
      ok = false;
      break;
    }
    // The decompressor must be done with a buffer before the disk refills it.
    if (m_decompressor.WaitForJob() < 0) {
      Fail(kErrorExpand);
      break;
    }
    if (cacheWrite) cacheWrite->Done();
    uint8_t* consumed = current;
    current = other;
    other = consumed;
    currentBytes = got;
    if (done + got < total) nextChunk = ChunkSize(total - done - got, alignment);
  }
  if (m_pending) Wait(stream);  // never leave a transfer running into a buffer

  if (ok && m_readAhead) {
    if (m_decompressor.WaitForJob() < 0) Fail(kErrorExpand);
    else m_readAhead(m_readAheadUser, other);
  }
  // A read that already failed has said why; its missing output is no further fault.
  const bool wasOk = ok;
  if (m_decompressor.Finish() < 0 && wasOk) Fail(kErrorExpandEnd);
  if (cacheWrite) cacheComplete = m_cache->EndWrite(cacheWrite, read->index, ok);
  file->CloseFile(stream, read->device);
}

/*
 * Generates the JSON readers and writers of the file-transfer payloads, with each record in object
 * form.
 */
#include "ipc/fs.h"

#include "ipc/json_codec.h"

namespace ipc {

// These records live in ipc itself, so their codecs are expanded here and not inside fs below.
IPC_RECORD_CODEC(ReadJobInitResult, Object)
IPC_RECORD_CODEC(FileBlockFromCM, Object)
IPC_RECORD_CODEC(FileReadDone, Object)
IPC_RECORD_CODEC(FileReadError, Object)
IPC_RECORD_CODEC(FileDigestFromCM, Object)
IPC_RECORD_CODEC(AllFilesResult, Object)

namespace fs {
// Expanded inside fs for lookup by argument type; the FS union comes last, after the records.
IPC_RECORD_CODEC(ReadEmptyDirs, Object)
IPC_RECORD_CODEC(ReadDir, Object)
IPC_RECORD_CODEC(RemoveDir, Object)
IPC_RECORD_CODEC(RemoveFile, Object)
IPC_RECORD_CODEC(CreateDir, Object)
IPC_RECORD_CODEC(NewWrite, Object)
IPC_RECORD_CODEC(CancelWrite, Object)
IPC_RECORD_CODEC(WriteBlock, Object)
IPC_RECORD_CODEC(WriteDone, Object)
IPC_RECORD_CODEC(WriteError, Object)
IPC_RECORD_CODEC(WriteOffset, Object)
IPC_RECORD_CODEC(CheckDigest, Object)
IPC_RECORD_CODEC(Rename, Object)
IPC_RECORD_CODEC(ReadFile, Object)
IPC_RECORD_CODEC(CancelRead, Object)
IPC_RECORD_CODEC(SendConfirmForRead, Object)
IPC_RECORD_CODEC(ReadAllFiles, Object)
IPC_TAGGED_UNION_CODEC(FS)
}  // namespace fs

}  // namespace ipc

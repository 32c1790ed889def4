// The message table of group xqwhdfs (817): the texts of the WebHDFS
// extension's statuses. XQChar texts only; no alternate sets.
#include <iterator>

#include "msg_table.h"

// X(name, text, argument types), ids 0 to 105 in order.
#define WEBHDFS_MESSAGES(X) \
  X(XQMSG_AUTO_INFO_ENTRY, "name: xqwhdfs, lang: en, group#:   817, Msg Cnt: 105", "") \
  X(V_XQWEBHDFS_GENERIC, "An error occurred during XQWEBHDFS execution", "") \
  X(V_XQWEBHDFS_INVALIDPARM, "Invalid parameter specified to the XQWebHDFS API method (%s)", "s") \
  X(V_XQWEBHDFS_NOLOGGER, "Unable to obtain the logger %s for the XQWebHDFS extension.", "s") \
  X(V_XQWEBHDFS_ALLOCEXTENSIONHANDLE, "Unable to allocate the XQWebHDFS extension handle.", "") \
  X(V_XQWEBHDFS_NOCONFIGPARMS, "%sExtension configuration parms not defined.  Default values will be used.", "s") \
  X(V_XQWEBHDFS_NOEXTENSIONHANDLE, "No XQWebHDFS extension handle was provided.", "") \
  X(V_XQWEBHDFS_ALLOCINSTHANDLE, "Unable to allocate the XQWebHDFS instance handle.", "") \
  X(V_XQWEBHDFS_NOINSTANCEHANDLE, "No XQWebHDFS instance handle was provided.", "") \
  X(V_XQWEBHDFS_NOEXTENSIONPOOL, "Unable to create the XQWebHDFS extension memory pool.", "") \
  X(V_XQWEBHDFS_NOINSTANCEPOOL, "Unable to create the XQWebHDFS instance memory pool.", "") \
  X(V_XQWEBHDFS_COULDNOTLOADEXTENSION, "Unable to load the %s extension", "s") \
  X(V_XQWEBHDFS_BUFFERTOOSMALL, "The buffer provided to %s is too small; %d bytes are needed.", "si") \
  X(V_XQWEBHDFS_NOTRACKERMEMORY, "Unable to allocate memory for the resource tracker.", "") \
  X(V_XQWEBHDFS_UNKNOWNOBJECT, "Unknown object %s in the JSON response.", "s") \
  X(V_XQWEBHDFS_UNKNOWNLABEL, "Unknown label %s in the JSON response.", "s") \
  X(V_XQWEBHDFS_NOMEMORY, "Unable to allocate memory.", "") \
  X(V_XQWEBHDFS_CONVERTPERMISSION, "Unable to convert the permission value %s.", "s") \
  X(V_XQWEBHDFS_INVALIDCALLBACK, "Invalid callback function specified.", "") \
  X(V_XQWEBHDFS_CALLBACKUSERDATANULL, "The callback user data is null.", "") \
  X(V_XQWEBHDFS_CONVERTACCESSTIME, "Unable to convert the access time value %s.", "s") \
  X(V_XQWEBHDFS_CONVERTBLOCKSIZE, "Unable to convert the block size value %s.", "s") \
  X(V_XQWEBHDFS_CONVERTCHILDRENNUM, "Unable to convert the number of children %s.", "s") \
  X(V_XQWEBHDFS_CONVERTFILEID, "Unable to convert the file ID %s.", "s") \
  X(V_XQWEBHDFS_CONVERTLENGTH, "Unable to convert the length value %s.", "s") \
  X(V_XQWEBHDFS_CONVERTMODTIME, "Unable to convert the modification time value %s.", "s") \
  X(V_XQWEBHDFS_CONVERTREPLICATION, "Unable to convert the replication value %s.", "s") \
  X(V_XQWEBHDFS_UNABLETOINSERTDATA, "Unable to insert data into the resource tracker.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCTRACKER, "Unable to allocate the resource tracker.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCALGORITHM, "Unable to allocate the checksum algorithm.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCBYTES, "Unable to allocate the checksum bytes.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCHOMEDIR, "Unable to allocate the home directory.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCACLENTRIES, "Unable to allocate the ACL entries.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCACLENTRIESLENGTH, "Unable to allocate the ACL entries length.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCACLENTRYVALUE, "Unable to allocate the ACL entry value.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCGROUPVALUE, "Unable to allocate the group value.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCOWNERVALUE, "Unable to allocate the owner value.", "") \
  X(V_XQWEBHDFS_JSONNUMBERCALLBACK, "The JSON number callback failed for label %s.", "s") \
  X(V_XQWEBHDFS_UNABLETOCONVERTDIRCOUNT, "Unable to convert the directory count %s.", "s") \
  X(V_XQWEBHDFS_UNABLETOCONVERTFILECOUNT, "Unable to convert the file count %s.", "s") \
  X(V_XQWEBHDFS_UNABLETOCONVERTLENGTH, "Unable to convert the content length %s.", "s") \
  X(V_XQWEBHDFS_UNABLETOCONVERTQUOTA, "Unable to convert the quota %s.", "s") \
  X(V_XQWEBHDFS_UNABLETOCONVERTSPACECONSUMED, "Unable to convert the space consumed %s.", "s") \
  X(V_XQWEBHDFS_UNABLETOCONVERTSPACEQUOTA, "Unable to convert the space quota %s.", "s") \
  X(V_XQWEBHDFS_UNABLETOCONVERTCHECKSUMLENGTH, "Unable to convert the checksum length %s.", "s") \
  X(V_XQWEBHDFS_UNABLETOALLOCSNAPSHOTPATH, "Unable to allocate the snapshot path.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCXATTRNAME, "Unable to allocate the extended attribute name.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCXATTRVALUE, "Unable to allocate the extended attribute value.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCNEWLABEL, "Unable to allocate the new label.", "") \
  X(V_XQWEBHDFS_UNABLETOALLOCNEWVALUE, "Unable to allocate the new value.", "") \
  X(V_XQWEBHDFS_UNABLETOCREATEPIPELINE, "Unable to create the request pipeline.", "") \
  X(V_XQWEBHDFS_UNABLETOCREATEXQERESTHANDLE, "Unable to create the XQEREST handle.", "") \
  X(V_XQWEBHDFS_UNABLETOTRANSCODEURL, "Unable to transcode the URL %s (status %d).", "si") \
  X(V_XQWEBHDFS_UNABLETOVERIFYPATH, "Unable to verify the path %s.", "s") \
  X(V_XQWEBHDFS_UNABLETOTRANSCODE, "Unable to transcode %s (status %d).", "si") \
  X(V_XQWEBHDFS_UNABLETOCREATEURL, "Unable to create the URL for the operation %s.", "s") \
  X(V_XQWEBHDFS_SUBMITREQUEST, "The request %s failed with status code %d.", "si") \
  X(V_XQWEBHDFS_TEMPORARYREDIRECT, "The request %s was redirected with status code %d.", "si") \
  X(V_XQWEBHDFS_REDIRECTSUBMITFAILED, "The redirected request %s failed.", "s") \
  X(V_XQWEBHDFS_REDIRECTSUBMITSTATUSCODE, "The redirected request %s failed with status code %d.", "si") \
  X(V_XQWEBHDFS_CONCATLENGTH, "The combined length of %d and %d is too large.", "ii") \
  X(V_XQWEBHDFS_UNABLETOTRANSCODEPATHNUM, "Unable to transcode path number %d.", "i") \
  X(V_XQWEBHDFS_UNABLETOFORMATPATH, "Unable to format the path %s.", "s") \
  X(V_XQWEBHDFS_FAILEDTOCREATEDIRECTORY, "Failed to create the directory %s (HTTP status %d).", "si") \
  X(V_XQWEBHDFS_FAILEDTORENAMEFILEORDIRECTORY, "Failed to rename the file or directory %s to %s.", "ss") \
  X(V_XQWEBHDFS_FAILEDTODELETEFILEORDIRECTORY, "Failed to delete the file or directory %s (HTTP status %d).", "si") \
  X(V_XQWEBHDFS_NOTRACKERPOOL, "Unable to create the resource tracker memory pool.", "") \
  X(V_XQWEBHDFS_UNABLETOCREATETRACKER, "Unable to create the resource tracker.", "") \
  X(V_XQWEBHDFS_UNABLETOINSERTPOOLINTOTRACKER, "Unable to insert the memory pool into the resource tracker.", "") \
  X(V_XQWEBHDFS_EMPTYTRACKER, "The resource tracker is empty.", "") \
  X(V_XQWEBHDFS_UNABLETOSETREPLICATION, "Unable to set the replication of %s.", "s") \
  X(V_XQWEBHDFS_BUFFEROVERFLOW, "The operation %s overflowed its buffer of %d bytes.", "si") \
  X(V_XQWEBHDFS_INVALIDOVERWRITE, "Invalid overwrite value specified.", "") \
  X(V_XQWEBHDFS_INVALIDBLOCKSIZE, "Invalid block size specified.", "") \
  X(V_XQWEBHDFS_INVALIDREPLICATION, "Invalid replication value specified.", "") \
  X(V_XQWEBHDFS_INVALIDPERMISSION, "Invalid permission value specified.", "") \
  X(V_XQWEBHDFS_INVALIDBUFFERSIZE, "Invalid buffer size specified.", "") \
  X(V_XQWEBHDFS_INVALIDOFFSET, "Invalid offset specified.", "") \
  X(V_XQWEBHDFS_INVALIDLENGTH, "Invalid length specified.", "") \
  X(V_XQWEBHDFS_INVALIDCREATEPARENT, "Invalid create parent value specified.", "") \
  X(V_XQWEBHDFS_INVALIDRECURSIVE, "Invalid recursive value specified.", "") \
  X(V_XQWEBHDFS_INVALIDUSERBUFFER, "Invalid user buffer specified.", "") \
  X(V_XQWEBHDFS_INVALIDUSERBUFFERSIZE, "Invalid user buffer size specified.", "") \
  X(V_XQWEBHDFS_INVALIDOWNERLENGTH, "Invalid owner length specified.", "") \
  X(V_XQWEBHDFS_INVALIDGROUPLENGTH, "Invalid group length specified.", "") \
  X(V_XQWEBHDFS_INVALIDMODTIME, "Invalid modification time specified.", "") \
  X(V_XQWEBHDFS_INVALIDACCESSTIME, "Invalid access time specified.", "") \
  X(V_XQWEBHDFS_INVALIDACLSPEC, "Invalid ACL entry list %s specified.", "s") \
  X(V_XQWEBHDFS_INVALIDFSACTION, "Invalid file system action %s specified.", "s") \
  X(V_XQWEBHDFS_INVALIDOLDSNAPSHOTNAMELENGTH, "Invalid old snapshot name length specified.", "") \
  X(V_XQWEBHDFS_INVALIDSNAPSHOTNAMELENGTH, "Invalid snapshot name length specified.", "") \
  X(V_XQWEBHDFS_INVALIDHOSTNAME, "Invalid host name %s specified.", "s") \
  X(V_XQWEBHDFS_INVALIDHOSTNAMELENGTH, "Invalid host name length specified.", "") \
  X(V_XQWEBHDFS_INVALIDPORT, "Invalid port specified.", "") \
  X(V_XQWEBHDFS_INVALIDPREFIX, "Invalid prefix %s specified.", "s") \
  X(V_XQWEBHDFS_INVALIDINITIALURL, "Invalid initial URL %s specified.", "s") \
  X(V_XQWEBHDFS_INVALIDUSERNAME, "Invalid user name %s specified.", "s") \
  X(V_XQWEBHDFS_INVALIDDELEGATIONTOKEN, "Invalid delegation token specified.", "") \
  X(V_XQWEBHDFS_INVALIDAUTHENTICATIONOPTION, "Invalid authentication option specified.", "") \
  X(V_XQWEBHDFS_UNABLETOTRANSCODEWITHPREFIX, "Unable to transcode the path with the prefix %s.", "s") \
  X(V_XQWEBHDFS_UNABLETOCREATEJSONPARSER, "Unable to create the JSON parser.", "") \
  X(V_XQWEBHDFS_UNABLETOPARSEJSON, "Unable to parse the JSON response of %s at offset %d.", "si") \
  X(V_XQWEBHDFS_UNABLETOTERMINATEJSON, "Unable to terminate the JSON parser for %s.", "s") \
  X(V_XQWEBHDFS_UNABLETOFORMATPATHNAMEPREFIX, "Unable to format the path name prefix %s.", "s") \
  X(V_XQWEBHDFS_NOPATHGIVEN, "No path was given.", "") \
  X(V_XQWEBHDFS_UNABLETOFORMATPATHNAME, "Unable to format the path name %s.", "s") \

namespace {

// Ids 0 to 105 map onto the rows of the message list, so the upper bound is the id of the last
// row, V_XQWEBHDFS_UNABLETOFORMATPATHNAME. Set too high, it would admit ids that index past the
// end of the arrays below; set too low, it would hide the last messages. The row with -1 ends the
// array and covers no message of the list.
const XQMsgRange XQMsgRanges[] = {{0, 105, 0}, {2049, 2049, -1}};
// Row order decides the id: the generic error is id 1, the invalid-parameter message id 2, and so
// on. Append new messages at the end, since a row put in between would shift the id of each
// message after it and give existing statuses the wrong text. Keep the blank line that follows the
// list as well: the last row ends in a backslash and would otherwise swallow the next line of
// code.
const XQChar* const XQMessages[] = {WEBHDFS_MESSAGES(XQMSG_XQTEXT)};
// This group's texts use two placeholders, %s with type "s" and %d with type "i", listed in the
// order they appear. Id 12 needs a name and then a size, hence "si"; id 60 takes two lengths,
// "ii"; id 64 takes two paths, "ss". Reordering the words of a text can reorder its placeholders,
// and the type string and every caller's arguments must then follow. In id 5 the %s stands
// directly before "Extension", so its argument has to bring its own trailing space or be empty.
const char* const VarArgTypes[] = {WEBHDFS_MESSAGES(XQMSG_TYPES)};
// The names share the index of the texts, so a status id leads to both. They are unique within
// this list but not across groups: entry 0 has the same name in the client messages, so a name
// needs its group to identify a message.
const char* const XQMsgNames[] = {WEBHDFS_MESSAGES(XQMSG_NAME)};
// 106 is the highest id, 105, plus one for entry 0. Adding a message means raising this number,
// the range's upper bound and the count in the text of entry 0 together; the assertion covers the
// first of these, and the other two have to be checked by eye. The types array isn't named here,
// but it expands the same list and so grows with it.
static_assert(std::size(XQMessages) == 106 && std::size(XQMsgNames) == 106);

// Seven characters and an explicit 0, which the brace list would not supply by itself. Must match
// the name in the text of entry 0.
const XQChar kGroupName[] = {'x', 'q', 'w', 'h', 'd', 'f', 's', 0};

// The null in the third place is the slot for narrow texts: this group offers its texts as XQChar
// strings alone, so a reader must test that pointer before indexing through it. The empty braces
// keep the place of the alternate sets, so that 817 and the name land in the right members;
// removing them would shift the later values. To add narrow texts, expand the list once more and
// put the new array where the null is, which leaves ids and types as they are.
const XQMsgModuleTables kTables{
    {XQMsgRanges, XQMessages, nullptr, VarArgTypes, XQMsgNames},
    {},
    817,
    kGroupName,
};

}  // namespace

// Exported under its plain, unmangled name so that it can be found by name at run time; the list
// and tables stay private to the module. It has the same signature as the entry point of the
// client messages, so a loader can call either through one function pointer type.
extern "C" XQ_EXPORT XQ_EXT_S* webhdfsmsgs_en(XQHndlp parent, XQJnl* jnl) {
  // All that sets this module apart is the table it passes; opening the handle is left to the
  // shared function. The table is passed by address, which holds while the module stays loaded
  // because kTables is a static object, not a local one.
  return xqdata::openMessageTable(parent, jnl, &kTables);
}

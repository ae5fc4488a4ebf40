#include "core/media.h"

#include <gtest/gtest.h>

#include "core/env/mounts.h"
#include "tests/support/tempdir.h"

namespace brimlo {
namespace {

TEST(Mounts, ParsesMountinfoAndFindsTheHoldingMount) {
  auto table = env::parse_mountinfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 0:40 / /media/u/My\\040Disk rw master:2 - vfat /dev/sdb1 rw\n"
      "31 22 0:41 / /mnt/share rw - nfs4 host:/x rw\n"
      "garbage\n");
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[1].mount_point, "/media/u/My Disk");
  EXPECT_EQ(table[1].fs_type, "vfat");
  EXPECT_EQ(env::mount_of(table, "/media/u/My Disk/brimlo")->source, "/dev/sdb1");
  EXPECT_EQ(env::mount_of(table, "/media/u/My")->fs_type, "ext4");
  EXPECT_EQ(env::mount_of(table, "/mnt/share")->fs_type, "nfs4");
}

TEST(Media, ClassifiesByFileSystemType) {
  for (const char* t : {"nfs", "nfs4", "cifs", "smbfs", "afpfs", "webdav", "fuse.sshfs", "macfuse"})
    EXPECT_TRUE(media::is_network_fs(t)) << t;
  for (const char* t : {"NFS", "ext4", "apfs", "devfs"}) EXPECT_FALSE(media::is_network_fs(t)) << t;
  EXPECT_TRUE(media::is_virtual_fs("devfs"));
  EXPECT_TRUE(media::is_virtual_fs("autofs"));
  // A path that does not exist is classified by its nearest existing parent.
  testing::TempDir dir;
  EXPECT_EQ(media::storage_media(dir.path() / "not" / "yet"), media::storage_media(dir.path()));
}

}  // namespace
}  // namespace brimlo

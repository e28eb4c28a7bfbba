# Tests that make the kernel write back every file system (sync, dropped
# caches) never run beside the test whose destination can store only what it
# holds until its run's final flush: a write-back in the middle of that run
# turns its volume read-only early.
set_tests_properties(
  FileIdentityTest.AnOverlayKeepsInodeNumbersOnlyOnOneFileSystemOrWithTheKernelsMapping
  FolderRunTest.FoldersNobodyTouchedAreDecryptedWhateverTheKernelDropsFromItsCaches
  VolumeLayoutTest.AnOverlayOverTwoFileSystemsIsDecryptedWholeWhateverTheKernelDrops
  FolderRunTest.DataTheFileSystemCouldNotStoreIsReported
  PROPERTIES RESOURCE_LOCK kernel-write-back)

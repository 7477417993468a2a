burn.app: made-up programmer application of the programmer software, the one an in-memory project environment (eMMC master card) downloads.

/* A stand-in NAND page encoder for tests: each output byte is the input byte of the same
   page offset (the page is 2048 bytes) with 0x5A mixed in. */
int aml_page_bch_encode(int mode, int outLength, unsigned char* out, unsigned char* in, int a, int b) {
    if (mode != 2 || a != 0 || b != 0) return -7;
    for (int i = 0; i < outLength; i++) out[i] = (unsigned char)(in[i % 2048] ^ 0x5A);
    return 0;
}

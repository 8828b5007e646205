// The unit that builds the shared precompiled headers (see kr_add_pchs).

/* seam_harness.cpp - written next. */

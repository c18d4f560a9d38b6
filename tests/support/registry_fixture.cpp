/* registry_fixture.cpp - written next. */

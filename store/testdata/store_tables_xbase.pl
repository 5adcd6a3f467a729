#!/usr/bin/perl
# Reads the six tables of a store with Perl's XBase: prints, per table,
# "TABLE COUNT FIELDS" with every field as NAME TYPE(LENGTH,DECIMALS), and
# reads every record (memo values included) on the way.
# Usage: perl store_tables_xbase.pl STORE-FOLDER/
use strict;
use warnings;
use XBase;

my ($folder) = @ARGV;
die "usage: $0 STORE-FOLDER/\n" unless defined $folder;
for my $name (qw(Store4 Msgs4 MsgsEnv4 MsgBoxes4 Folders4 Domains)) {
  my $table = XBase->new("$folder$name.dbf") or die "cannot open $name: " . XBase->errstr . "\n";
  for my $i (0 .. $table->last_record) {
    defined $table->get_record($i) or die "cannot read record $i of $name: " . $table->errstr . "\n";
  }
  my @fields = map { sprintf "%s %s(%d,%d)", $_, $table->field_type($_), $table->field_length($_),
                       $table->field_decimal($_) } $table->field_names;
  printf "%s %d %s\n", $name, $table->last_record + 1, join(';', @fields);
  $table->close;
}

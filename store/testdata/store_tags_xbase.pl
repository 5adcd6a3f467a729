#!/usr/bin/perl
# Walks one tag of a store table's compound index with Perl's XBase::Index
# and prints the record number of each entry, in the tag's order.
# Usage: perl store_tags_xbase.pl FILE.cdx TAG TYPE   (TYPE: char or num)
use strict;
use warnings;
use XBase::Index;

my ($file, $tag, $type) = @ARGV;
die "usage: $0 FILE.cdx TAG TYPE\n" unless defined $type;
my $index = XBase::Index->new($file, 'tag' => $tag, 'type' => $type)
  or die "cannot open $file tag $tag: " . XBase::Index->errstr . "\n";
$index->prepare_select or die "cannot walk $tag\n";
while (my ($key, $rec) = $index->fetch) {
  print "$rec\n";
}
